#include "tests/fuzz/opus_voice.h"

#include "tests/media/stream_rig.h"

namespace fuzz {
namespace {

// The first byte of an Opus packet ends in a code for how its frames are packed (RFC 6716, 3.2).
constexpr uint8_t kCountedFrames = 3;
constexpr uint8_t kVariableSizes = 0x80;

/// Half a second of speech, with in-band FEC.
const std::vector<Bytes>& opus_frames() {
    static const std::vector<Bytes> frames = [] {
        constexpr size_t kFrame = 320;
        const test::BareEncoder encoder{
            {.info = {.clock_rate = 16000, .avg_bps = 24000}, .setting = {.enc_fec = true}}};
        opus_encoder_ctl(encoder.state(), OPUS_SET_PACKET_LOSS_PERC(20));
        const test::Samples speech = test::speech(16000, 0.5);
        std::vector<Bytes> encoded;
        for (size_t at = 0; at + kFrame <= speech.size(); at += kFrame) {
            encoded.push_back(encoder.encode(std::span{speech}.subspan(at, kFrame)));
        }
        return encoded;
    }();
    return frames;
}

}  // namespace

Bytes OpusVoice::speech(unsigned frames) {
    const Bytes& frame = opus_frames()[frames_spoken_++ % opus_frames().size()];
    if (frames == 1) return frame;
    // The same one over and over, since all the frames of a packet must be of one kind.
    Bytes packet{static_cast<uint8_t>(frame[0] | kCountedFrames), static_cast<uint8_t>(frames)};
    for (unsigned i = 0; i < frames; ++i) append(packet, std::span{frame}.subspan(1));
    return packet;
}

Bytes OpusVoice::some_packet(Input& in) {
    switch (in.below(4)) {
        case 0: return speech(1 + in.below(10));
        case 1: {
            Bytes packet = speech(1);
            packet[0] = in.u8();  // any mode, bandwidth, frame length and packing
            return packet;
        }
        case 2: {
            const uint8_t count = in.below(64);
            Bytes packet{static_cast<uint8_t>(in.u8() | kCountedFrames),
                         static_cast<uint8_t>(kVariableSizes | count)};
            const uint8_t size = in.u8();
            packet.resize(packet.size() + (size + 1) * count, size);
            return packet;
        }
        default: return in.junk(100);
    }
}

}  // namespace fuzz
