#include "call/rate_control.h"

#include <algorithm>

#include "call/call_record.h"
#include "call/log.h"
#include "call/voip_params.h"

namespace tl_call {
namespace {

constexpr uint8_t kMaxFramesPerPacket = 8;
/// From this target on, the path can afford a header for every frame.
constexpr uint32_t kSingleFrameTarget = 45'000;
/// Below this bitrate, holding it constant costs too much quality.
constexpr uint32_t kMinConstantBitrate = 10'000;
/// Sending twice helps against moderate loss, on a path that has room to spare.
constexpr uint32_t kResendTarget = 100'000;
constexpr uint32_t kMinResendLossPct = 2;
constexpr uint32_t kMaxResendLossPct = 25;

uint32_t smooth(uint32_t average, uint32_t sample) {
    return static_cast<uint32_t>((uint64_t{average} * 3 + sample) / 4);
}

void carry_out(tl_call_record& call, const RateDecision& decision) {
    if (decision.reset_peer_estimate) pjmedia_stream_send_rtcp_remb_rst(call.stream);
    if (decision.resend_pct) {
        tl_transport_p2p_set_resend_pct(call.p2p_transport, *decision.resend_pct);
    }
    pjmedia_stream_modify_codec_param(call.stream, &decision.codec);
}

}  // namespace

std::optional<RateDecision> RateControl::start() {
    if (options_.disable_rate_control) return std::nullopt;
    RateDecision decision{configured_};
    decision.codec.info.avg_bps = initial_bitrate();
    decision.codec.setting.frm_per_pkt = fpp_ = kMaxFramesPerPacket;
    choose_frames_per_packet(0, decision);  // a fixed choice holds from the start
    CALL_LOG(4, "Init rate control: bitrate: %u, fpp: %d", decision.codec.info.avg_bps,
             decision.codec.setting.frm_per_pkt);
    return decision;
}

RateDecision RateControl::on_report(const pjmedia_rtcp_stat& stat) {
    RateDecision decision{configured_};
    const uint32_t loss_pct = stat.tx.fract_lost * 100 / 256;
    decision.codec.setting.enc_fmtp.param[kFmtpPacketLoss].val =
        pjmedia_fmtp_value::decimal(static_cast<int>(loss_pct));

    const uint32_t measured = measure_peer_rx_bitrate(stat, loss_pct);
    smoothed_loss_ = smooth(smoothed_loss_, loss_pct);
    last_rtt_ms_ = stat.rtt.last / 1000;
    const uint32_t target = stat.peer_rx_bwe;
    CALL_LOG(4, "Target bitrate from peer: %u, remote rx_bitrate: %u (%u)", target,
             peer_rx_bitrate_, measured);

    const bool lowered = choose_bitrate(target, decision);
    choose_frames_per_packet(target, decision);
    if (lowered) {
        decision.resend_pct = 0;
    } else if (smoothed_loss_ >= kMinResendLossPct && smoothed_loss_ <= kMaxResendLossPct &&
               target > kResendTarget) {
        CALL_LOG(4, "starting packet resends at 100%%");
        decision.resend_pct = 100;
    }
    return decision;
}

RateDecision RateControl::on_remb(const pjmedia_rtcp_stat& stat) {
    RateDecision decision{configured_};
    CALL_LOG(4, "Target bitrate from peer: %u", stat.peer_rx_bwe);
    choose_bitrate(stat.peer_rx_bwe, decision);
    choose_frames_per_packet(stat.peer_rx_bwe, decision);
    // A REMB knows nothing of loss: the codec keeps the figure of the last report. The automatic
    // bitrate goes along, since the codec reads its absence as off.
    decision.codec.setting.enc_fmtp.cnt = kFmtpAutoBitrate + 1;
    return decision;
}

uint32_t RateControl::initial_bitrate() const {
    return options_.init_bitrate > 0 ? static_cast<uint32_t>(options_.init_bitrate)
                                     : (configured_.info.avg_bps + kMinBitrate) / 2;
}

/// What the peer would have received since its last report had nothing been lost; 0 if unknown.
uint32_t RateControl::measure_peer_rx_bitrate(const pjmedia_rtcp_stat& stat, uint32_t loss_pct) {
    const uint32_t since_ms = std::exchange(prev_peer_sr_ms_, stat.peer_sr_ms);
    const uint32_t since_bytes = std::exchange(prev_peer_rx_bytes_, stat.peer_rx_bytes);
    if (since_ms == 0 || stat.peer_sr_ms <= since_ms || stat.peer_rx_bytes <= since_bytes) return 0;

    const uint64_t received =
        uint64_t{stat.peer_rx_bytes - since_bytes} * 8000 / (stat.peer_sr_ms - since_ms);
    const auto bitrate = static_cast<uint32_t>(received * 100 / (100 - loss_pct));
    peer_rx_bitrate_ =
        peer_rx_bitrate_ == 0 || bitrate == 0 ? bitrate : smooth(peer_rx_bitrate_, bitrate);
    return bitrate;
}

uint32_t RateControl::wanted_bitrate(uint32_t target) {
    if (target != 0) peer_target_seen_ = true;
    if (options_.rcminrtt > 0 && last_rtt_ms_ > 0 && last_rtt_ms_ <= options_.rcminrtt) {
        return configured_.info.avg_bps;
    }
    if (options_.rcmaxrtt > 0 && last_rtt_ms_ >= options_.rcmaxrtt) return kMinBitrate;
    if (target != 0) return target / 1000 * 1000;
    return peer_target_seen_ ? kMinBitrate : initial_bitrate();
}

bool RateControl::choose_bitrate(uint32_t target, RateDecision& decision) {
    if (options_.disable_rate_control) return false;
    const uint32_t wanted = wanted_bitrate(target);
    if (wanted >= configured_.info.avg_bps) return false;

    decision.codec.info.avg_bps = std::max(wanted, kMinBitrate);
    if (wanted < kMinConstantBitrate) decision.codec.setting.enc_fmtp.param[kFmtpCbr].val = "0";
    return true;
}

void RateControl::choose_frames_per_packet(uint32_t target, RateDecision& decision) {
    if (options_.disable_rate_control) return;
    if (options_.frames_per_packet >= 1 && options_.frames_per_packet <= kMaxFramesPerPacket) {
        decision.codec.setting.frm_per_pkt = options_.frames_per_packet;
        return;
    }
    if (target >= kSingleFrameTarget) {
        fpp_ = 1;
    } else if (target != 0 || fpp_ == 0) {
        decision.reset_peer_estimate = fpp_ == 1;
        fpp_ = kMaxFramesPerPacket;
    }
    decision.codec.setting.frm_per_pkt = fpp_;
}

void rate_control_init_locked(tl_call_record& call) {
    if (const auto decision = call.rate_state.control.start()) carry_out(call, *decision);
}

void rate_control_on_rtcp_report_locked(tl_call_record& call, const pjmedia_rtcp_stat& stat) {
    carry_out(call, call.rate_state.control.on_report(stat));
}

void rate_control_on_remb_locked(tl_call_record& call, const pjmedia_rtcp_stat& stat) {
    carry_out(call, call.rate_state.control.on_remb(stat));
}

}  // namespace tl_call
