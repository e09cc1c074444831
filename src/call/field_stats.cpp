#include "call/field_stats.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "call/engine.h"
#include "call/log.h"
#include "call/stream_figures.h"

namespace tl_call {
namespace {

constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();
constexpr double kMixedTransport = 4;
constexpr double kRelayUnbound = 1;
constexpr double kRelayBound = 2;

/// The names count from 1.
const char* name_of(double value, std::initializer_list<const char*> names) {
    const bool listed = value >= 1 && value <= static_cast<double>(names.size());
    return listed ? names.begin()[static_cast<size_t>(value) - 1] : "Undefined";
}

const char* call_side_name(double side) {
    return name_of(side, {"Caller", "Callee"});
}

const char* call_result_name(double result) {
    return name_of(result, {"Connected", "RejectedByUser", "RejectedByServer", "Missed", "PeerBusy",
                            "SetupError", "ServerNack"});
}

const char* term_reason_name(double reason) {
    return name_of(reason, {"CallTerminatedByUser", "CallTerminatedByTimeout"});
}

const char* transport_kind_name(double kind) {
    return name_of(kind, {"P2P", "UDPRelay", "TCPRelay", "Mixed"});
}

double unless_zero(uint32_t value) {
    return value != 0 ? value : kUnknown;
}

double msec_after_start(const tl_call_record& call, const Milestone& step) {
    return step.reached() ? call.t_start.msec_until(step) : kUnknown;
}

double effect_mode(tl_call_effect effect) {
    return effect >= TL_CALL_EFFECT_OFF && effect <= TL_CALL_EFFECT_PLATFORM ? effect + 1
                                                                             : kUnknown;
}

uint32_t tl_call_get_ringing_time(const tl_call_record& call) {
    return call.t_active.reached() ? call.t_start.msec_until(call.t_active)
                                   : call.t_start.msec_ago();
}

void fill_outcome(const tl_call_record& call, tl_call_field_stats& stats) {
    const tl_call_result result = call.result;
    stats.side = call.is_caller ? TL_CALL_SIDE_CALLER : TL_CALL_SIDE_CALLEE;
    stats.result = result;
    if (result == TL_CALL_RESULT_SETUP_ERROR) stats.setup_error = call.setup_error.load();
    if (result == TL_CALL_RESULT_SERVER_NACK) stats.nack_code = call.nack_code;
    stats.network = call.network_medium.load();
    stats.transition_count = call.network_transitions;
}

void fill_times(const tl_call_record& call, tl_call_field_stats& stats) {
    stats.api_start_ms = unless_zero(call.api_start_ms);
    stats.api_end_ms = unless_zero(call.api_end_ms);
    stats.api_accept_ms = unless_zero(call.api_accept_ms);
    stats.api_reject_ms = unless_zero(call.api_reject_ms);
    stats.snd_port_ms = unless_zero(call.snd_port_create_ms);
    stats.ringing_ms = tl_call_get_ringing_time(call);
    stats.offer_receipt_delay_ms = msec_after_start(call, call.t_offer_receipt);
    stats.relay_create_ms = msec_after_start(call, call.t_relay_active);
}

void fill_relay(const tl_call_record& call, tl_call_field_stats& stats) {
    const auto lock = tl_call_info_lock();
    tl_transport_p2p* const transport = call.p2p_transport;
    stats.relay_bind_status =
        transport && tl_transport_p2p_has_bound_relay(transport) ? kRelayBound : kRelayUnbound;
    if (transport && call.relay_ready) {
        set_text(stats.relay_server,
                 AddressText(tl_transport_p2p_get_relay_dest(transport)).c_str());
    }
}

void fill_settings(const tl_call_voip_params& params, tl_call_field_stats& stats) {
    stats.agc_mode = effect_mode(params.agc.enable);
    stats.aec_mode = effect_mode(params.aec.enable);
    stats.ns_mode = effect_mode(params.ns.enable);
    set_text(stats.abtest, text_of(params.abtest), stats.abtest.size());
}

tl_call_transport_kind path_kind(decltype(tl_call_get_remote_media_dest) getter, const char* name) {
    std::array<char, 32> address;
    tl_call_transport_kind kind = TL_CALL_TRANSPORT_NONE;
    if (const pj_status_t status = getter(address, &kind)) {
        CALL_LOG(1, "voip-call/get-remote-media-%s/error/%d", name, status);
    }
    return kind;
}

void fill_path(const tl_call_record& call, tl_call_field_stats& stats) {
    const tl_call_transport_kind out = path_kind(tl_call_get_remote_media_dest, "dest");
    const tl_call_transport_kind in = path_kind(tl_call_get_remote_media_src, "src");
    if (out != TL_CALL_TRANSPORT_NONE && in != TL_CALL_TRANSPORT_NONE) {
        stats.transport = out == in ? static_cast<double>(out) : kMixedTransport;
    }
    const auto lock = tl_call_info_lock();
    if (call.p2p_transport) {
        stats.tx_bytes = static_cast<double>(tl_transport_p2p_get_tx_bytes(call.p2p_transport));
    }
}

void fill_spread(const pj_math_stat& usec, double& min, double& max, double& mean) {
    min = usec.min / 1000.0;
    max = usec.max / 1000.0;
    mean = usec.mean / 1000.0;
}

double loss_pct(const pjmedia_rtcp_stream_stat& direction) {
    const double expected = static_cast<double>(direction.loss) + direction.pkt;
    return expected > 0 ? direction.loss * 100.0 / expected : kUnknown;
}

double bitrate(const pjmedia_rtcp_stream_stat& direction, double msec) {
    return msec > 0 ? direction.bytes * 8000.0 / msec : kUnknown;
}

void fill_traffic(const pjmedia_rtcp_stat& stat, tl_call_field_stats& stats) {
    fill_spread(stat.rtt, stats.min_rtt, stats.max_rtt, stats.avg_rtt);

    stats.tx_loss_pct = loss_pct(stat.tx);
    stats.tx_avg_bitrate = bitrate(stat.tx, stats.call_ms);
    fill_spread(stat.tx.jitter, stats.tx_min_jitter, stats.tx_max_jitter, stats.tx_avg_jitter);
    fill_spread(stat.tx.loss_period, stats.tx_min_loss_period, stats.tx_max_loss_period,
                stats.tx_avg_loss_period);

    stats.rx_loss_pct = loss_pct(stat.rx);
    stats.rx_avg_bitrate = bitrate(stat.rx, stats.call_ms);
    fill_spread(stat.rx.jitter, stats.rx_min_jitter, stats.rx_max_jitter, stats.rx_avg_jitter);
    fill_spread(stat.rx.loss_period, stats.rx_min_loss_period, stats.rx_max_loss_period,
                stats.rx_avg_loss_period);
}

std::optional<pjmedia_codec_stat> get_codec_stats(tl_call_record& call) {
    const std::lock_guard lock{call.stream_mutex};
    if (!call.stream) {
        CALL_LOG(1, "No media stream present, could not get codec stats");
        return std::nullopt;
    }
    pjmedia_codec_stat codec;
    if (pjmedia_stream_get_codec_stat(call.stream, &codec) != PJ_SUCCESS) return std::nullopt;
    return codec;
}

std::optional<pjmedia_jb_state> jitter_buffer_of(tl_call_record& call) {
    const std::lock_guard lock{call.stream_mutex};
    pjmedia_jb_state jb;
    if (!call.stream || pjmedia_stream_get_stat_jbuf(call.stream, &jb) != PJ_SUCCESS) {
        return std::nullopt;
    }
    return jb;
}

}  // namespace

void fill_stream_figures(const StreamFigures& figures, tl_call_field_stats& stats) {
    fill_traffic(figures.stat, stats);
    if (const auto& codec = figures.codec) {
        stats.avg_encode_time = codec->avg_encode_time;
        stats.avg_target_bitrate = codec->avg_target_bitrate;
        stats.enc_comp_stepdowns = codec->enc_comp_stepdowns;
    }
    if (const auto& jb = figures.jitter_buffer) {
        stats.jb_avg_delay = jb->avg_delay;
        stats.jb_min_delay = jb->min_delay;
        stats.jb_max_delay = jb->max_delay;
        stats.jb_empties = jb->empty;
        stats.jb_discards = jb->discard;
    }
}

namespace {

void fill_field_stats(tl_call_record& call, tl_call_field_stats& stats) {
    std::memset(&stats, 0xFF, sizeof stats);  // which makes every double NaN
    stats.relay_server = {};
    const tl_call_voip_params params = voip_params_of(call);
    fill_outcome(call, stats);
    fill_times(call, stats);
    fill_relay(call, stats);
    fill_settings(params, stats);

    pjmedia_rtcp_stat stat;
    if (update_stream_stats(call, &stat) != PJ_SUCCESS) return;
    if (stats.result != double{TL_CALL_RESULT_CONNECTED}) return;
    stats.term_reason = call.term_reason.load();
    stats.setup_ms = call.t_start.msec_until(call.t_active);
    stats.call_ms = call.t_active.msec_ago();
    fill_path(call, stats);
    fill_stream_figures({stat, get_codec_stats(call), jitter_buffer_of(call)}, stats);
    stats.rcminrtt = params.rate_control.rcminrtt;
    stats.rcmaxrtt = params.rate_control.rcmaxrtt;
}

void log_field_stats(const tl_call_field_stats& stats) {
    if (stats.result != double{TL_CALL_RESULT_CONNECTED}) {
        CALL_LOG(4, "voip-call/tl_call_get_field_stats call side %s, result %s",
                 call_side_name(stats.side), call_result_name(stats.result));
        return;
    }
    CALL_LOG(
        4,
        "voip-call/tl_call_get_field_stats call side %s, result %s, duration %f, terminated by %s, transport %s",
        call_side_name(stats.side), call_result_name(stats.result), stats.call_ms,
        term_reason_name(stats.term_reason), transport_kind_name(stats.transport));
}

}  // namespace
}  // namespace tl_call

pj_status_t tl_call_get_field_stats(tl_call_field_stats* stats) {
    using namespace tl_call;
    CALL_LOG(4, "voip-call/tl_call_get_field_stats");
    if (!stats) return PJ_EINVAL;
    register_external_thread();
    const CallPtr call = current_call();
    if (!call) return TL_CALL_ENOTACTIVE;

    fill_field_stats(*call, *stats);
    log_field_stats(*stats);
    return PJ_SUCCESS;
}
