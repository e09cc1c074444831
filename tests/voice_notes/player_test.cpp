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
std::string as_second_link(const std::string& note, char channels) {
    return rewritten(note, [&](OggPage& page) {
        page.bytes[14] = 1;  // the serial number
        if (page.body().starts_with("OpusHead")) page.bytes[28 + 9] = channels;
    });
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
    EXPECT_EQ(player.getLength(), 47688U);
    EXPECT_EQ(play_to_the_end(), decoded());
    EXPECT_EQ(reached, 47688U);
    EXPECT_GT(speech_likeness(speech(48000, 1), play_to_the_end(), 48000, 0), 0.9);
    EXPECT_EQ(reached, 47688U);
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

TEST_F(Player, StopsAtAnErrorThatItCannotPass) {
    const std::string note = note_of(60);  // more than the libraries read ahead
    open(note);
    write_file(path, note.substr(0, 20000));
    play_to_the_end();
    EXPECT_GT(reached, 48000U);
    EXPECT_LT(reached, 30U * 48000);
}

TEST_F(Player, PlaysALaterLinkOnlyIfItIsMono) {
    const std::string note = note_of(1);
    const Samples first_link = decoded();

    open(note + as_second_link(note, 1));
    play_to_the_end();
    EXPECT_EQ(reached, 2 * player.getLength());

    open(note + as_second_link(note, 2));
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
