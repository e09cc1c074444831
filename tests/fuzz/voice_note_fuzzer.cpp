// Voice-note files, played and sought in. They are built page by page, with checksums that hold.

#include <dlfcn.h>

#include "tests/fuzz/opus_voice.h"
#include "tests/support/scratch_folder.h"
#include "tests/voice_notes/by_hand.h"

namespace fuzz {
namespace {

// Tested only between links, so a link begun below the limit is still written whole.
constexpr int kMostPages = 24;
constexpr int kMostFrames = 150;
// Pages of one packet each, after a gap each: the library reports a hole for every one.
constexpr unsigned kMostHoles = 20000;

Landmark audible{"speech from a file"};
Landmark sought{"a seek into a file"};
Landmark ended{"the end of a file"};

Bytes head_packet(Input& in) {
    // The head without a channel mapping: 8 bytes of magic, fields of 1, 1, 2, 4 and 2, and a last
    // byte that stays 0 unless the branch below adds a mapping.
    Bytes packet(19);
    ByteWriter out{packet};
    out.text("OpusHead");
    // Repeated values weight the draw. Ogg Opus treats versions whose upper four bits are 0 as
    // compatible, so 15 is the last of those and 16 the first beyond.
    out.u8(in.one_of({1, 1, 1, 0, 15, 16}));     // the version
    out.u8(in.one_of({1, 1, 1, 2, 0, 8, 255}));  // channels
    out.u16_le(in.number());                     // samples to skip
    out.u32_le(16000);
    out.u16_le(in.number());  // gain
    if (in.one_in(8)) {
        out.u8(in.one_of({1, 255}));  // a mapping of streams to channels follows
        append(packet, in.junk(12));
    }
    return packet;
}

Bytes tags_packet(Input& in) {
    const auto comment =
        in.one_of<std::string_view>({"A=b", "R128_TRACK_GAIN=-32768", "R128_ALBUM_GAIN=99999"});
    Bytes packet(20 + comment.size());
    ByteWriter out{packet};
    out.text("OpusTags");
    // A length other than 0 claims bytes that were never written, so a reader looks for the fields
    // after it in the wrong place.
    out.u32_le(in.one_in(8) ? in.number() : 0);  // the length of the writer's name
    out.u32_le(in.one_in(8) ? in.number() : 1);  // how many comments
    out.u32_le(comment.size());
    out.text(comment);
    return packet;
}

int samples_in(const Bytes& packet) {
    if (packet.empty()) return 0;
    const auto size = static_cast<opus_int32>(packet.size());
    // libopus answers a malformed packet with a negative code. Taken as 0, it leaves the granule
    // position alone instead of winding it back.
    return std::max(0, opus_packet_get_nb_samples(packet.data(), size, OpusPlayer::kSampleRate));
}

// Writes a chain of logical streams into one buffer. write_link() restarts the numbering and
// write_page() carries it forward, so pages must be written in file order. file_ only grows, hence
// one write() for each object.
class NoteWriter {
public:
    explicit NoteWriter(Input& in) : in_(in) {}

    Bytes write() {
        do write_link();
        while (pages_ < kMostPages && in_.one_in(4));
        // Comes after the checksums are set, so a page changed here no longer matches its own.
        // Damage done in write_page() comes before and is covered.
        in_.damage(file_);
        return file_;
    }

private:
    static constexpr uint8_t kFirstPage = 2;
    static constexpr uint8_t kLastPage = 4;

    void write_link() {
        // Adding 0 makes a link reuse the serial number of the one before it.
        serial_ += in_.one_of({1, 0});
        sequence_ = granule_position_ = 0;
        write_page(kFirstPage, {head_packet(in_)});
        write_page(0, {tags_packet(in_)});
        if (in_.one_in(8)) write_holes();

        for (unsigned left = 1 + in_.below(8); left > 0; --left) {
            const bool is_plain_speech = !in_.one_in(2);
            std::vector<Bytes> packets(1 + in_.below(is_plain_speech ? 50 : 4));
            for (Bytes& packet : packets) {
                packet = is_plain_speech ? voice_.speech() : voice_.some_packet(in_);
                // Counted before the page is written, because a page carries the position at the
                // end of its last packet.
                granule_position_ += samples_in(packet);
            }
            write_page(left == 1 ? kLastPage : 0, packets);
        }
    }

    void write_holes() {
        for (unsigned holes = in_.below(kMostHoles); holes > 0; --holes) {
            // After head and tags the next number is normally 2. A skip of 1 writes page 3, and
            // page 2 is missing. These pages count towards kMostPages too, so many holes rule out
            // a further link.
            sequence_ += 1 + in_.below(4);
            const Bytes packet = voice_.speech();
            granule_position_ += samples_in(packet);
            write_page(0, {packet});
        }
    }

    /// Mostly as it should be; else one thing about the page is wrong.
    void write_page(uint8_t flags, std::vector<Bytes> packets) {
        ++pages_;
        // 0 to 15 leave the page sound, two draws in three. Flaws 17 to 19 change members and so
        // carry over to the later pages of the link.
        const unsigned flaw = in_.below(24);
        if (flaw == 16) flags ^= in_.below(8);
        if (flaw == 17) sequence_ += in_.number();
        if (flaw == 18) granule_position_ += in_.number();
        if (flaw == 19) granule_position_ += static_cast<uint64_t>(in_.number()) << in_.below(64);
        // The packets are a copy, and never empty, since each caller passes at least one. The
        // lacing is worked out afterwards, so it fits the damaged packet.
        if (flaw == 20) in_.damage(packets.back());
        if (flaw == 21) append(file_, in_.junk(64));

        Bytes lacing, body;
        for (const Bytes& packet : packets) {
            // A value below 255 ends a packet: 600 bytes give 255, 255, 90, then 510 would give
            // 255, 255, 0, and an empty packet a single 0.
            lacing.insert(lacing.end(), packet.size() / 255, 255);
            lacing.push_back(packet.size() % 255);
            append(body, packet);
        }
        Bytes header(27);
        ByteWriter out{header};
        out.text("OggS");
        out.u8(0);
        out.u8(flags);
        // Ogg stores the position low byte first, like the other numbers here, hence the swap
        // before u64().
        out.u64(__builtin_bswap64(granule_position_));
        out.u32_le(flaw == 22 ? in_.u8() : serial_);
        out.u32_le(sequence_++);
        out.zeros(4);
        out.u8(lacing.size());
        append(header, lacing);

        // Points into both buffers, so it is made once they have stopped growing. The checksum
        // goes into the header through it, over the four zeros, and must be there before the
        // header is copied to the file.
        ogg_page page{header.data(), std::ssize(header), body.data(), std::ssize(body)};
        if (flaw != 23) ogg_page_checksum_set(&page);
        append(file_, header);
        append(file_, body);
    }

    Input& in_;
    OpusVoice voice_;
    Bytes file_;
    int pages_ = 0;
    uint32_t serial_ = 0;
    uint32_t sequence_ = 0;
    uint64_t granule_position_ = 0;
};

void play(OpusPlayer& player, unsigned frames, int& frames_left) {
    player.start();
    test::Samples buffer(test::kPlayedFrame);
    for (; frames > 0 && frames_left > 0 && player.isPlaying(); --frames, --frames_left) {
        const int32_t count = player.onAudioFrame(buffer.data(), test::kPlayedFrame);
        check(count == test::kPlayedFrame || (count == 0 && !player.isPlaying()),
              "the player fills each buffer, or stops");
        // On a count of 0 the buffer may still hold the samples of an earlier frame, so the count
        // is tested first.
        audible.pass_if(count > 0 && std::abs(buffer.back()) > 1000);
        ended.pass_if(count == 0);
    }
}

}  // namespace

void run(Input& in) {
    // libFuzzer keeps pointers into the stand-in, which the player would unload.
    [[maybe_unused]] static const void* const kept_loaded = dlopen("libOpenSLES.so", RTLD_LAZY);
    phone::reset();
    test::take_over_the_callbacks();
    const test::ScratchFolder scratch;
    const Bytes file = in.one_in(32) ? in.junk(1000) : NoteWriter{in}.write();
    test::write_file(scratch / "note", std::string(file.begin(), file.end()));

    // Declared after the scratch folder and so destroyed before it.
    OpusPlayer player{scratch / "note"};
    // An app may well go on after a failure.
    player.prepare();
    // One budget for all rounds. The loop below takes one more from it each round, so it ends even
    // if the player never plays.
    int frames_left = kMostFrames;
    do {
        play(player, 1 + in.u8(), frames_left);
        const uint64_t length = player.getLength();
        // A byte spreads the target over the file: for a length of 1000, 51 gives 200 and 255 the
        // very end. One target in four is an arbitrary number instead.
        const uint32_t target = in.one_in(4) ? in.number() : length * in.u8() / 255;
        if (in.one_in(2)) player.pause();
        sought.pass_if(player.seek(target) && target > 0);
    } while (in.remaining() > 0 && frames_left-- > 0);
}

}  // namespace fuzz
