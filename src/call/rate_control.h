// Rate control fits the encoder to what the peer reports: its target bitrate, its loss and the
// round trip. Every decision starts afresh from the parameters that the stream was started with,
// whose bitrate is therefore the ceiling.
#pragma once

#include <cstdint>
#include <optional>

#include "framework/media/codec.h"
#include "media/rtcp.h"
#include "protocol/voip_params.h"

namespace tl_call {

struct tl_call_record;

struct RateDecision {
    pjmedia_codec_param codec;
    /// Larger packets come with other gaps, which would mislead the peer's estimator.
    bool reset_peer_estimate;
    std::optional<unsigned> resend_pct;  ///< of the packets to send twice, if that is to change
};

/// The decisions alone; it touches neither stream nor transport.
class RateControl {
public:
    RateControl() = default;
    RateControl(const tl_call_rate_control_params& options, const pjmedia_codec_param& configured)
        : options_(options), configured_(configured) {}

    /// A cautious beginning; nothing when rate control is off.
    std::optional<RateDecision> start();

    RateDecision on_report(const pjmedia_rtcp_stat& stat);
    RateDecision on_remb(const pjmedia_rtcp_stat& stat);

private:
    uint32_t initial_bitrate() const;
    uint32_t measure_peer_rx_bitrate(const pjmedia_rtcp_stat& stat, uint32_t loss_pct);
    uint32_t wanted_bitrate(uint32_t target);
    /// Says whether it went below the configured one.
    bool choose_bitrate(uint32_t target, RateDecision& decision);
    void choose_frames_per_packet(uint32_t target, RateDecision& decision);

    tl_call_rate_control_params options_{};
    pjmedia_codec_param configured_{};
    bool peer_target_seen_ = false;
    uint8_t fpp_ = 0;
    uint32_t smoothed_loss_ = 0;  ///< percent
    int32_t last_rtt_ms_ = 0;
    uint32_t peer_rx_bitrate_ = 0;
    uint32_t prev_peer_sr_ms_ = 0;
    uint32_t prev_peer_rx_bytes_ = 0;
};

// These carry the decisions out. They need the stream-mutex and a stream.
void rate_control_init_locked(tl_call_record& call);
void rate_control_on_rtcp_report_locked(tl_call_record& call, const pjmedia_rtcp_stat& stat);
void rate_control_on_remb_locked(tl_call_record& call, const pjmedia_rtcp_stat& stat);

}  // namespace tl_call
