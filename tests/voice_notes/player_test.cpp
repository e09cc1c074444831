#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "tests/support/allocation_counter.h"
#include "tests/support/eventually.h"
#include "tests/support/scratch_folder.h"
#include "tests/voice_notes/by_hand.h"
#include "tests/voice_notes/ogg_pages.h"

namespace {

using namespace std::chrono_literals;
using namespace test;

// The file with a change made to each page, and its checksums made right again.
std::string rewritten(const std::string& file, auto change) {
    std::string result;
    for (OggPage& page : pages_of(file)) {
        change(page);
        auto* bytes = reinterpret_cast<unsigned char*>(page.bytes.data());
        const long body_size = std::ssize(page.body());
        const long header_size = std::ssize(page.bytes) - body_size;
        ogg_page view{bytes, header_size, bytes + header_size, body_size};
        ogg_page_checksum_set(&view);
        result += page.bytes;
    }
    return result;
}

// A link to append to the note. The same packets decode to any number of channels.
std::string as_link(const std::string& note, char serial_number, char channels) {
    return rewritten(note, [&](OggPage& page) {
        page.bytes[14] = serial_number;
        if (page.body().starts_with("OpusHead")) page.bytes[28 + 9] = channels;
    });
}

// A note whose every audio page holds one packet and follows a gap in the page numbers. The library
// reports a hole before each page, and drops its packet.
std::string note_of_holes(const std::string& note, int holes) {
    std::string file;
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0);
    const auto add = [&](std::string_view bytes, int64_t granule_position, bool is_last) {
        auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
        ogg_packet packet{data,    std::ssize(bytes), stream.packetno == 0,
                          is_last, granule_position,  stream.packetno};
        ogg_stream_packetin(&stream, &packet);
        ogg_page page;
        while (ogg_stream_flush(&stream, &page) != 0) {
            file.append(reinterpret_cast<char*>(page.header), page.header_len);
            file.append(reinterpret_cast<char*>(page.body), page.body_len);
        }
    };
    const auto pages = pages_of(note);
    add(pages[0].body(), 0, false);
    add(pages[1].body(), 0, false);

    const std::unique_ptr<OpusEncoder, decltype(&opus_encoder_destroy)> encoder(
        opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, nullptr), opus_encoder_destroy);
    const Samples silence(kRecordedFrame);
    std::string packet(254, 0);
    packet.resize(opus_encode(encoder.get(), silence.data(), kRecordedFrame,
                              reinterpret_cast<unsigned char*>(packet.data()), 254));
    for (int i = 1; i <= holes; ++i) {
        ++stream.pageno;
        add(packet, 312 + i * kPlayedFrame, i == holes);
    }
    ogg_stream_clear(&stream);
    return file;
}

class Player : public testing::Test {
protected:
    void SetUp() override { take_over_the_callbacks(); }

    std::string note_of(double seconds) {
        EXPECT_TRUE(record_note(path, seconds));
        return read_file(path);
    }

    void open(const std::string& file) {
        write_file(path, file);
        ASSERT_TRUE(player.prepare());
    }

    // All that the player gives from here to its own stop. `reached` is its last position.
    Samples play_to_the_end() {
        EXPECT_TRUE(player.start());
        Samples played;
        Samples buffer(kPlayedFrame, -1);
        while (const int32_t count = player.onAudioFrame(buffer.data(), kPlayedFrame)) {
            EXPECT_EQ(count, kPlayedFrame);
            EXPECT_TRUE(player.isPlaying());
            played.insert(played.end(), buffer.begin(), buffer.end());
            reached = player.getCurrentPosition();
        }
        EXPECT_FALSE(player.isPlaying());
        EXPECT_EQ(player.getCurrentPosition(), 0U);
        return played;
    }

    // What the library decodes from the file in one go, padded to whole buffers.
    Samples decoded() {
        const std::unique_ptr<OggOpusFile, decltype(&op_free)> file(
            op_open_file(path.c_str(), nullptr), op_free);
        op_set_dither_enabled(file.get(), 0);
        const int length = op_pcm_total(file.get(), 0);
        Samples samples((length + kPlayedFrame - 1) / kPlayedFrame * kPlayedFrame);
        for (int done = 0; done < length;) {
            done += op_read(file.get(), &samples[done], length - done, nullptr);
        }
        return samples;
    }

    ScratchFolder folder;
    const std::string path = folder / "note.opus";
    OpusPlayer player{path};
    uint32_t reached = 0;
};

TEST_F(Player, FillsEveryBufferAndPadsTheLast) {
    open(note_of(1));
    EXPECT_EQ(player.getLength(), 48000U);
    EXPECT_EQ(play_to_the_end(), decoded());
    EXPECT_EQ(reached, 48000U);
    EXPECT_GT(speech_likeness(speech(48000, 1), play_to_the_end(), 48000, 0), 0.9);
    EXPECT_EQ(reached, 48000U);
}

TEST_F(Player, GoesOnAfterAPauseWithTheNextSampleAndAllocatesNothing) {
    open(note_of(1));
    Samples played(3 * kPlayedFrame);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(player.resume());
        const AllocationCounter allocations;
        player.onAudioFrame(&played[i * kPlayedFrame], kPlayedFrame);
        EXPECT_EQ(allocations.on_this_thread(), 0U);
        ASSERT_TRUE(player.pause());
    }
    EXPECT_FALSE(player.stop());
    EXPECT_FALSE(player.seek(50000));
    EXPECT_EQ(player.getCurrentPosition(), played.size());

    const Samples rest = play_to_the_end();
    played.insert(played.end(), rest.begin(), rest.end());
    EXPECT_EQ(played, decoded());
}

TEST_F(Player, TakesASeekAfterItsLastBuffer) {
    open(note_of(1));
    Samples buffer(kPlayedFrame);
    ASSERT_TRUE(player.seek(47600));
    ASSERT_EQ(player.onAudioFrame(buffer.data(), kPlayedFrame), kPlayedFrame);
    ASSERT_TRUE(player.seek(24000));
    EXPECT_EQ(play_to_the_end().size(), 24000U);
}

TEST_F(Player, SkipsAHole) {
    const auto pages = pages_of(note_of(8));
    ASSERT_GE(pages.size(), 6U);
    std::string file;
    for (size_t i = 0; i < pages.size(); ++i) file += i == 3 ? "" : pages[i].bytes;
    open(file);

    play_to_the_end();
    const auto lost = static_cast<double>(pages[3].segments() * kPlayedFrame);
    EXPECT_NEAR(reached, 8 * 48000 - lost, 5 * kPlayedFrame);
}

// The audio thread keeps its pace however many holes come one after the other: each buffer passes
// a few, and is silence where it has nothing to play.
TEST_F(Player, PassesNoMoreThanAFewHolesInOneBuffer) {
    constexpr int kHoles = 1000;
    open(note_of_holes(note_of(0.02), kHoles));
    const Samples played = play_to_the_end();
    EXPECT_EQ(reached, 648U);  // all that the library could decode
    // The library passes the first hole while it opens the file.
    EXPECT_GE(played.size() / kPlayedFrame, (kHoles - 1) / OpusPlayer::kMostHolesPerBuffer);
}

TEST_F(Player, StopsAtAnErrorThatItCannotPass) {
    const std::string note = note_of(60);  // more than the libraries read ahead
    open(note);
    write_file(path, note.substr(0, 20000));
    play_to_the_end();
    EXPECT_GT(reached, 48000U);
    EXPECT_LT(reached, 30U * 48000);
}

// The length is that of what plays, so that a progress bar ends with the sound.
TEST_F(Player, PlaysALaterLinkOnlyIfItIsMono) {
    const std::string note = note_of(1);
    const Samples first_link = decoded();

    open(note + as_link(note, 1, 1) + as_link(note, 2, 1));
    EXPECT_EQ(player.getLength(), 3 * first_link.size());
    play_to_the_end();
    EXPECT_EQ(reached, player.getLength());

    open(note + as_link(note, 1, 2) + as_link(note, 2, 1));
    EXPECT_EQ(player.getLength(), first_link.size());
    EXPECT_EQ(play_to_the_end(), first_link);
}

// Here the phone does call back, and the note is over at the second call.
TEST_F(Player, ItsOwnStopMayRaceWithEveryCommand) {
    note_of(0.02);
    phone::reset();
    const std::function<void(std::optional<OpusPlayer>&)> commands[] = {
        [](auto& racer) { racer->pause(); },   [](auto& racer) { racer->stop(); },
        [](auto& racer) { racer->seek(0); },   [](auto& racer) { racer->start(); },
        [](auto& racer) { racer->prepare(); }, [](auto& racer) { racer.reset(); }};

    for (int round = 0; round < 300; ++round) {
        std::optional<OpusPlayer> racer(path);
        ASSERT_TRUE(racer->prepare() && racer->start());
        std::this_thread::sleep_for(round * 2us);
        commands[round % std::size(commands)](racer);
        if (!racer) continue;

        const auto has_ended = [&] { return !racer->isPlaying(); };
        ASSERT_TRUE(eventually(has_ended));
        ASSERT_TRUE(racer->start());
        ASSERT_TRUE(eventually(has_ended));
        EXPECT_EQ(racer->getCurrentPosition(), 0U);
    }
}

}  // namespace
