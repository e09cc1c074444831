// The sending half of the Opus codec.
//
// Each frame is encoded once, as it comes, and then waits for its packet. That spreads the work
// evenly over the audio thread's cycles, and keeps the encoder in step with the peer's decoder
// wherever a packet has to end. A packet leaves when its first frame is `frm_per_pkt` frames old,
// however many frames it holds.
#pragma once

#include <atomic>
#include <mutex>

#include "framework/base/clock.h"
#include "media/tl_opus.h"
#include "media/tl_opus_common.h"

namespace tl_opus {

void set_packet_hook(pjmedia_codec_opus_packet_hook hook);

/// Times the encoder, to tell when its complexity is too much for the device.
struct EncodeTime {
    uint64_t enc_time_sum = 0;  ///< ms
    uint32_t enc_time_cnt = 0;
    uint32_t enc_comp_stepdowns = 0;

    uint32_t average_ms() const;
};

/// Counts one encode. If the first twenty at a complexity were slow, halves it.
void tl_opus_update_encode_time(EncodeTime& time, OpusEncoder* encoder, pj_timestamp start,
                                pj_timestamp end);

class Encoder {
public:
    /// What `open` chose, for the log.
    struct Choices {
        int complexity;
        int previous_complexity;
        bool auto_bitrate;
        bool vbr;
    };

    pj_status_t open(pj_pool_t* pool, const pjmedia_codec_param& param, Choices* choices);

    /// Takes one frame, or a run of up to eight, which makes a packet at once. On one thread only.
    /// An error is the library's negative code.
    pj_status_t encode(const pjmedia_frame& input, unsigned capacity, pjmedia_frame* output);

    // From any thread.
    void modify(const pjmedia_codec_param& param);
    pjmedia_codec_stat stat() const;
    /// Adds the bitrate in force to the statistics, which otherwise see it only when it changes.
    void close_bitrate_period();

private:
    int encode_frame(std::span<const int16_t> pcm, std::span<uint8_t> out);
    int encode_packetize(std::span<const int16_t> pcm, std::span<uint8_t> out, uint64_t* timestamp);
    int join_waiting_frames(std::span<uint8_t> out);
    void drop_waiting_frames(size_t count);
    Frame& waiting(size_t index) { return enc_buf_[(oldest_ + index) % enc_buf_.size()]; }

    bool change_setting(int get_request, int set_request, int value);
    void modify_bitrate(const pjmedia_codec_param& param);
    void modify_frames_per_packet(unsigned frm_per_pkt);
    void close_bitrate_period_locked(int bitrate);

    unsigned samples_per_frame_ = 0;  ///< of one channel
    unsigned frame_length_ = 0;       ///< in samples of all channels
    std::atomic<unsigned> frm_per_pkt_{0};

    // The encoding thread's. The oldest waiting frame is never a silent one.
    OpusRepacketizer* enc_rp_ = nullptr;
    std::array<Frame, kMaxFramesPerPacket> enc_buf_{};
    size_t oldest_ = 0;
    size_t waiting_cnt_ = 0;

    /// Guards the rest. Other threads hold it only for a few assignments, and never while they log.
    mutable std::mutex mutex_;
    OpusEncoder* state_ = nullptr;
    EncodeTime time_;
    uint64_t bitrate_time_sum_ = 0;    ///< bit/s × ms
    uint64_t bitrate_time_total_ = 0;  ///< ms
    pj_timestamp bitrate_ts_;
};

}  // namespace tl_opus
