/*
 * Cuts received Opus packets into single frames, each a packet of its own, and turns frames into
 * PCM. The decoder plays a frame at once or, when FEC decoding is on, stores it and plays the one
 * before, so that a gap can be filled from the packet after it. Its decode and recover calls share
 * that store and the library's state, so they must come in playing order and never at the same
 * time.
 */
#include "media/tl_opus_decoder.h"

#include <algorithm>

#include "framework/base/log.h"

namespace tl_opus {
namespace {

constexpr uint8_t kTocCeltOnly = 0x80;

/// Where a packet's frames lie. The count is negative for a malformed one.
struct ParsedPacket {
    // Packets last at most 120 ms and frames at least 2.5 ms, and 120 / 2.5 = 48.
    static constexpr size_t kMaxFrames = 48;

    explicit ParsedPacket(std::span<const uint8_t> packet)
        : count(packet.empty() ? OPUS_INVALID_PACKET
                               : opus_packet_parse(packet.data(), static_cast<int>(packet.size()),
                                                   nullptr, frames, sizes, nullptr)) {}

    const uint8_t* frames[kMaxFrames];
    opus_int16 sizes[kMaxFrames];
    int count;
};

}  // namespace

pj_status_t Splitter::open(pj_pool_t* pool, const pjmedia_codec_param& param) {
    samples_per_frame = tl_opus::samples_per_frame(param);
    split_rp = make_state<OpusRepacketizer>(pool, opus_repacketizer_get_size());
    return split_rp ? PJ_SUCCESS : PJ_ENOMEM;
}

// The frames point into the packet or into split_buf, so they hold only until either is used
// again.
pj_status_t tl_opus_split_packet(Splitter& splitter, std::span<uint8_t> packet, uint64_t timestamp,
                                 std::span<pjmedia_frame> frames, unsigned* count) {
    *count = 0;
    const auto add_frame = [&](std::span<uint8_t> bytes, unsigned index) {
        if (*count == frames.size()) return;
        // With a time stamp of 1000 and 320 samples per frame, index 2 gets 1000 + 640 = 1640.
        // bit_info keeps the low 16 bits of the packet's time stamp above the index, here
        // 65536002.
        frames[(*count)++] = {.type = PJMEDIA_FRAME_TYPE_AUDIO,
                              .buf = bytes.data(),
                              .size = bytes.size(),
                              .timestamp = timestamp + index * splitter.samples_per_frame,
                              .bit_info = static_cast<uint32_t>(timestamp << 16 | index)};
    };

    const int parsed = ParsedPacket{packet}.count;
    if (parsed != splitter.rx_frm_per_pkt) {
        pj_log(3, kSender, "Incoming packet: frm_per_pkt -> %d", parsed);
        splitter.rx_frm_per_pkt = parsed;
    }
    // Only padding makes a single frame longer than this, and the repacketizer takes it off.
    if (parsed == 1 && packet.size() <= kMaxFrameSize) {
        add_frame(packet, 0);
        return PJ_SUCCESS;
    }

    // The repacketizer's pointer may not be null, and an empty span's is.
    if (packet.empty()) {
        pj_log(1, kSender, "opus_repacketizer_cat error: %d", OPUS_INVALID_PACKET);
        return PJ_EINVAL;
    }
    // Forgets the packet before. The repacketizer keeps pointers into the packet, not copies, so
    // the frames are written out below while it still stands.
    OpusRepacketizer* repacketizer = opus_repacketizer_init(splitter.split_rp);
    if (const int error =
            opus_repacketizer_cat(repacketizer, packet.data(), static_cast<int>(packet.size()))) {
        pj_log(1, kSender, "opus_repacketizer_cat error: %d", error);
        return PJ_EINVAL;
    }
    const int held = opus_repacketizer_get_nb_frames(repacketizer);
    if (held != parsed) pj_log(1, kSender, "Error: packet parse counts: %d/%d", held, parsed);
    const int taken = std::min<int>(held, kMaxFramesPerPacket);
    if (taken < held) pj_log(1, kSender, "Warning: received frames per packet: %d", held);

    for (int i = 0; i < taken; ++i) {
        auto& buffer = splitter.split_buf[i].buffer;
        const int size =
            opus_repacketizer_out_range(repacketizer, i, i + 1, buffer.data(), kMaxFrameSize);
        // A frame that fails is skipped, but the next keeps its own index and so its right time
        // stamp.
        if (size > 0) add_frame(std::span{buffer}.first(size), i);
    }
    return PJ_SUCCESS;
}

bool tl_opus_packet_has_fec(std::span<const uint8_t> packet) {
    const ParsedPacket parsed{packet};
    // CELT carries no FEC. The count is tested first, so packet[0] is not read in an empty packet.
    if (parsed.count < 1 || (packet[0] & kTocCeltOnly) != 0 || parsed.sizes[0] <= 1) return false;

    // A SILK frame of up to 20 ms opens with two bits for each channel: voice activity, then FEC.
    for (int channel = 0; channel < opus_packet_get_nb_channels(packet.data()); ++channel) {
        // The shift binds first: channel 0 tests 0x40 and channel 1 tests 0x10.
        if ((parsed.frames[0][0] & 0x80 >> (2 * channel + 1)) != 0) return true;
    }
    return false;
}

pj_status_t Decoder::open(pj_pool_t* pool, const pjmedia_codec_param& param, int gain) {
    channels_ = param.info.channel_cnt;
    samples_per_frame_ = samples_per_frame(param);
    dec_fec_ = param.setting.dec_fec;

    const auto channels = static_cast<int>(channels_);
    state_ = make_state<OpusDecoder>(pool, opus_decoder_get_size(channels));
    const int error =
        state_ ? opus_decoder_init(state_, static_cast<int>(param.info.clock_rate), channels)
               : OPUS_ALLOC_FAIL;
    if (error != OPUS_OK) {
        pj_log(1, kSender, "decoder_init error: %d", error);
        return PJ_EINVAL;
    }
    // Must follow the init, which resets the gain to 0.
    opus_decoder_ctl(state_, OPUS_SET_GAIN(gain));
    return PJ_SUCCESS;
}

pj_status_t Decoder::decode(std::span<const uint8_t> packet, unsigned capacity,
                            pjmedia_frame* output) {
    const std::span pcm = room_in(*output, capacity);
    return finish(dec_fec_ ? decode_one_behind(packet, pcm) : run(packet, Source::kFrame, pcm),
                  output);
}

// Suppose packets 1, 2 and 4 arrive. The call for 3 finds 2 in the store and plays it, which
// empties the store, so decoding 4 then rebuilds 3 from its FEC and stores 4. A second loss in a
// row finds nothing stored and is concealed.
pj_status_t Decoder::recover(unsigned capacity, pjmedia_frame* output) {
    const std::span pcm = room_in(*output, capacity);
    int samples = decode_stored(pcm);
    if (samples <= 0) samples = conceal(pcm);
    if (samples > 0) ++plc_cnt_;
    return finish(samples, output);
}

/// Plays the frame before `packet`: as it was received, else from this packet's FEC, else
/// concealed.
int Decoder::decode_one_behind(std::span<const uint8_t> packet, std::span<int16_t> pcm) {
    int samples = decode_stored(pcm);
    if (samples <= 0) {
        samples = run(packet, Source::kFec, pcm);
        // The library conceals when a packet has no FEC and still returns samples, so the packet
        // itself must tell which counter goes up.
        const bool rebuilt = samples > 0 && tl_opus_packet_has_fec(packet);
        if (samples <= 0) samples = conceal(pcm);
        if (samples > 0) ++(rebuilt ? fec_cnt_ : plc_cnt_);
    }

    // The store is empty by now, and a packet too long for it leaves it so; the next call then
    // tries FEC.
    if (packet.size() <= prev_pkt_.buffer.size()) {
        std::ranges::copy(packet, prev_pkt_.buffer.begin());
        prev_pkt_.size = packet.size();
    }
    return samples;
}

/// Leaves the store empty.
int Decoder::decode_stored(std::span<int16_t> pcm) {
    if (prev_pkt_.size == 0) return 0;
    const int samples = run(prev_pkt_.bytes(), Source::kFrame, pcm);
    // Done even if decoding failed, so a bad frame is not tried twice.
    prev_pkt_.size = 0;
    return samples;
}

int Decoder::run(std::span<const uint8_t> packet, Source source, std::span<int16_t> pcm) {
    return opus_decode(state_, packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(),
                       static_cast<int>(pcm.size() / channels_), source == Source::kFec);
}

/// One frame, if there is room for it.
std::span<int16_t> Decoder::room_in(const pjmedia_frame& output, unsigned capacity) const {
    // The capacity is in bytes: 1280 hold 640 samples, cut to 320 for 20 ms of 16000 Hz mono. The
    // limit matters because FEC and concealment fill as much room as they are given.
    return {static_cast<int16_t*>(output.buf),
            std::min<size_t>(capacity / sizeof(int16_t), samples_per_frame_ * channels_)};
}

pj_status_t Decoder::finish(int samples, pjmedia_frame* output) const {
    output->type = PJMEDIA_FRAME_TYPE_AUDIO;
    output->size = std::max(samples, 0) * channels_ * sizeof(int16_t);
    return samples > 0 ? PJ_SUCCESS : PJ_EUNKNOWN;
}

}  // namespace tl_opus
