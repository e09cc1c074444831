// The receiving half of the Opus codec. Packets are split on one thread and their frames decoded on
// another; the two share nothing.
#pragma once

#include "media/tl_opus_common.h"

namespace tl_opus {

struct Splitter {
    OpusRepacketizer* split_rp = nullptr;
    std::array<Frame, kMaxFramesPerPacket> split_buf{};
    int rx_frm_per_pkt = 1;
    unsigned samples_per_frame = 0;

    pj_status_t open(pj_pool_t* pool, const pjmedia_codec_param& param);
};

/// Makes each frame a packet of its own, of at most `kMaxFrameSize` bytes. The frames are valid as
/// long as the packet is, and until the next call.
pj_status_t tl_opus_split_packet(Splitter& splitter, std::span<uint8_t> packet, uint64_t timestamp,
                                 std::span<pjmedia_frame> frames, unsigned* count);

/// Whether the packet carries a coarse copy of the frame before it.
bool tl_opus_packet_has_fec(std::span<const uint8_t> packet);

class Decoder {
public:
    pj_status_t open(pj_pool_t* pool, const pjmedia_codec_param& param, int gain);

    // Both set the output's type and size, which is 0 when they fail.
    pj_status_t decode(std::span<const uint8_t> packet, unsigned capacity, pjmedia_frame* output);
    pj_status_t recover(unsigned capacity, pjmedia_frame* output);

    int fec_cnt() const { return fec_cnt_; }
    int plc_cnt() const { return plc_cnt_; }

private:
    enum class Source { kFrame, kFec };

    // These return the samples of one channel that they wrote, or at most 0.
    int run(std::span<const uint8_t> packet, Source source, std::span<int16_t> pcm);
    int decode_one_behind(std::span<const uint8_t> packet, std::span<int16_t> pcm);
    int decode_stored(std::span<int16_t> pcm);
    int conceal(std::span<int16_t> pcm) { return run({}, Source::kFrame, pcm); }

    std::span<int16_t> room_in(const pjmedia_frame& output, unsigned capacity) const;
    pj_status_t finish(int samples, pjmedia_frame* output) const;

    OpusDecoder* state_ = nullptr;
    unsigned channels_ = 0;
    unsigned samples_per_frame_ = 0;
    bool dec_fec_ = false;
    Frame prev_pkt_{};  ///< received but not yet played; empty after a loss
    int fec_cnt_ = 0;
    int plc_cnt_ = 0;
};

}  // namespace tl_opus
