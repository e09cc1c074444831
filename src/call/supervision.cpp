/*
 * Judges each snapshot of the stream's statistics: how long each direction has gone without a new
 * packet, and whether that calls for a timeout event or an audio restart. Judging happens under
 * the stream-mutex and the call-info lock and only fills a Findings; both are released before the
 * findings are acted on, since an event or a restart can lead back into this code. The transport's
 * events take another path: received reports feed the log and the rate control, and ticks set the
 * next RTCP interval.
 */
#include "call/supervision.h"

#include <chrono>
#include <utility>

#include "call/api_mutex.h"
#include "call/client.h"
#include "call/engine.h"
#include "call/log.h"
#include "call/stream_log.h"
#include "framework/base/random.h"

namespace tl_call {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

struct SilenceLimits {
    const char* direction;
    milliseconds before_first_packet;
    milliseconds later;
};

constexpr SilenceLimits kTxLimits{"tx", 18s, 28s};
constexpr SilenceLimits kRxLimits{"rx", 20s, 30s};
// Shorter than the 18 s in kTxLimits, so that a restart can bring packets before the client hears
// of a timeout.
constexpr auto kAudioRestartAfter = 10s;

constexpr uint32_t kYoungCallMsec = 10'000;
constexpr int64_t kHighLossPct = 10;
constexpr int kLongRttUsec = 1'000'000;

constexpr uint16_t kSenderReport = 200;
constexpr uint16_t kReceiverReport = 201;
constexpr uint16_t kRemb = 208;

/// Set while this thread acts on a snapshot. A client that answers a timeout by reading the
/// statistics must not be told of it again, and so on without end.
constinit thread_local bool t_acting = false;

struct Findings {
    bool tx_timeout;
    bool rx_timeout;
    bool device_never_delivered;
};

/// Says for how long a direction has been silent without an excuse.
milliseconds note_progress(pj_timestamp& progress_time, bool progressed, bool excused) {
    const pj_timestamp now = pj_get_timestamp();
    // Either one restarts the clock and gives 0. If neither has held since a snapshot 12 s ago,
    // the result is 12000.
    if (progressed || excused) progress_time = now;
    return milliseconds{pj_elapsed_msec(progress_time, now)};
}

bool timed_out(milliseconds silence, uint32_t packets, const SilenceLimits& limits) {
    // With no packet sent yet, 18 s of silence is enough; after the first packet it takes 28 s.
    // Reporting does not move the clock, so later snapshots in the same silence report it again.
    if (silence < (packets == 0 ? limits.before_first_packet : limits.later)) return false;
    CALL_LOG(2, packets == 0 ? "%s start time out %d" : "%s time out %d", limits.direction,
             static_cast<int>(silence.count()));
    return true;
}

Findings judge_snapshot_locked(tl_call_record& call, const pjmedia_rtcp_stat& stat) {
    TrafficWatch& watch = call.traffic;
    // The first snapshot has nothing to compare with and only sets both clocks, which would
    // otherwise count from a zero timestamp. A call that is ending is excused in the same way.
    const bool only_record = !std::exchange(watch.has_snapshot, true) || call.ending;
    const pjmedia_rtcp_stat before = std::exchange(watch.last_stat, stat);
    const auto tx_silence = note_progress(watch.tx_progress_time, stat.tx.pkt > before.tx.pkt,
                                          only_record || call.local_audio_stopped);
    const auto rx_silence = note_progress(watch.rx_progress_time, stat.rx.pkt > before.rx.pkt,
                                          only_record || call.peer_audio_stopped);
    return {.tx_timeout = timed_out(tx_silence, stat.tx.pkt, kTxLimits),
            .rx_timeout = timed_out(rx_silence, stat.rx.pkt, kRxLimits),
            .device_never_delivered = stat.tx.pkt == 0 && tx_silence >= kAudioRestartAfter};
}

void restart_audio(tl_call_record& call) {
    // Held across both steps, so that a pause the client asks for meanwhile is not undone.
    const ApiCall api;
    // The snapshot was judged under other locks, so by now the call may have been replaced or the
    // client may have paused the audio.
    if (!api || api.call() != &call || call.local_audio_stopped) return;
    CALL_LOG(2, "No Tx pkts for %ds at call start, attempting an audio stream restart",
             static_cast<int>(kAudioRestartAfter.count()));
    if (const pj_status_t status = tl_call_stop_audio_stream()) {
        CALL_LOG(1, "Error: audio stream restart, stop failed: %d", status);
    }
    if (const pj_status_t status = tl_call_start_audio_stream()) {
        CALL_LOG(1, "Error: audio stream restart, start failed: %d", status);
        // Nobody asked for this pause: the silence that follows is still a fault to report.
        call.local_audio_stopped = false;
        tl_transport_p2p_on_stream_pause(call.p2p_transport, PJMEDIA_DIR_ENCODING, false);
    }
}

void act_on(tl_call_record& call, const Findings& findings) {
    // A nested snapshot still fills in the statistics and moves the clocks; only its findings are
    // dropped.
    if (t_acting) return;
    const ScopedValue acting{t_acting, true};
    if (findings.device_never_delivered) restart_audio(call);
    // When both directions are silent for too long, only the sending timeout is posted.
    if (findings.tx_timeout) {
        post_event(call, TL_CALL_EVENT_TIMEOUT_WHEN_SENDING_PACKETS);
    } else if (findings.rx_timeout) {
        post_event(call, TL_CALL_EVENT_TIMEOUT_WHEN_RECEIVING_PACKETS);
    }
}

}  // namespace

uint16_t RtcpPacing::next_interval_msec(const pjmedia_rtcp_stat& stat, uint32_t call_age_msec) {
    if (prev_rx_pkt_ == 0) prev_rx_loss_ = 0;
    // Widened before subtracting, so that a loss count that falls gives a small negative number
    // and not a huge unsigned one.
    const int64_t lost = int64_t{stat.rx.loss} - std::exchange(prev_rx_loss_, stat.rx.loss);
    const int64_t received = int64_t{stat.rx.pkt} - std::exchange(prev_rx_pkt_, stat.rx.pkt);
    // Covers only the time since the previous call: 5 lost and 45 received give 500 / 50 = 10 %,
    // just enough for frequent reports. With no packets either way it is 0, which also avoids
    // dividing by zero.
    const int64_t loss_pct = lost + received > 0 ? lost * 100 / (lost + received) : 0;

    const bool often = call_age_msec <= kYoungCallMsec || loss_pct >= kHighLossPct ||
                       stat.rtt.last >= kLongRttUsec;
    return static_cast<uint16_t>(often ? 950 + pj_rand() % 100 : 4500 + pj_rand() % 1000);
}

pj_status_t update_stream_stats(tl_call_record& call, pjmedia_rtcp_stat* stat) {
    Findings findings;
    {
        const std::lock_guard stream_lock{call.stream_mutex};
        if (call.state != TL_CALL_STATE_CALL_ACTIVE || !call.stream) return TL_CALL_ENOTACTIVE;
        if (const pj_status_t status = pjmedia_stream_get_stat(call.stream, stat)) {
            CALL_LOG(1, "Error: can not obtain new stream stats");
            return status;
        }
        const auto info_lock = tl_call_info_lock();
        findings = judge_snapshot_locked(call, *stat);
    }
    // Runs with both locks released: a restart takes the api-mutex, which ranks before them, and
    // no callback may come under them.
    act_on(call, findings);
    return PJ_SUCCESS;
}

void on_rtcp_received(tl_call_record& call, uint16_t packet_type) {
    const std::lock_guard lock{call.stream_mutex};
    pjmedia_rtcp_stat stat;
    if (!call.stream || pjmedia_stream_get_stat(call.stream, &stat) != PJ_SUCCESS) return;

    if (packet_type == kSenderReport || packet_type == kReceiverReport) {
        log_stream_stats(call.stream, stat);
        log_jb_state(call.stream);
        rate_control_on_rtcp_report_locked(call, stat);
    } else if (packet_type == kRemb) {
        rate_control_on_remb_locked(call, stat);
    }
}

// Runs at each tick of the transport, so the loss that RtcpPacing weighs is that between two
// ticks, not between two reports.
void update_rtcp_interval(tl_call_record& call) {
    const std::lock_guard lock{call.stream_mutex};
    pjmedia_rtcp_stat stat;
    if (!call.stream || pjmedia_stream_get_stat(call.stream, &stat) != PJ_SUCCESS) return;

    pjmedia_stream_set_rtcp_rx_bwe(call.stream, true);
    pjmedia_stream_set_rtcp_interval(
        call.stream, call.rate_state.rtcp_pacing.next_interval_msec(stat, call.t_start.msec_ago()));
}

}  // namespace tl_call

pj_status_t tl_call_update_stream_stats(pjmedia_rtcp_stat* stat) {
    using namespace tl_call;
    if (!stat) {
        CALL_LOG(1, "Error: invalid input");
        return PJ_EINVAL;
    }
    register_external_thread();
    // Holding the pointer keeps the record alive even if the client ends the call from inside an
    // event.
    const CallPtr call = current_call();
    return call ? update_stream_stats(*call, stat) : pj_status_t{TL_CALL_ENOTACTIVE};
}
