/*
 * Turns the events of the transport into records for the peer, events for the client and steps of
 * the call. Each event enters through on_transport_event, which drops it if the call is ending,
 * and dispatch picks the handler. Handlers that move the call on hold a TransportTurn, so that no
 * command can begin the teardown under them. Media starts here when a path opens after the answer,
 * or when the peer's traffic arrives ahead of its Accept.
 */
#include "call/transport_events.h"

#include <optional>

#include "call/api_mutex.h"
#include "call/call_transport.h"
#include "call/client.h"
#include "call/log.h"
#include "call/signaling.h"
#include "call/stream_start.h"
#include "call/tones.h"

namespace tl_call {
namespace {

constexpr int kHandled = 0;
constexpr int kNotHandled = -1;

/// Sends one of the worker's own records, unless the call has begun to end: nothing may follow its
/// Terminate. Under the turn, no command can start the teardown in between. Empty when not sent
/// for that reason.
std::optional<int> send_unless_ending(const tl_call_record& call, RecordBytes record) {
    const TransportTurn turn;
    if (call.ending) return std::nullopt;
    return tl_call_send_msg(record);
}

int on_reflexive_candidate(tl_call_record& call, const tp_p2p_cand& candidate) {
    const pj_sockaddr_in& address = candidate.address;
    CALL_LOG(4, "Gathered a reflexive candidate address (0x%x:%d)\n", address.sin_addr,
             pj_sockaddr_get_port(address));
    {
        // This turn covers only the check. The call may begin to end before the record goes out,
        // so send_unless_ending tests again under a turn of its own.
        const TransportTurn turn;
        // Until its user accepts, the callee keeps its address to itself; the Accept lists it.
        if (call.ending || (!call.is_caller && !call.accept_sent)) return kHandled;
    }
    CALL_LOG(4, "Sending candidate address to peer");
    auto record = make_msg<tl_call_msg_transport>(call);
    record.cands.add(serialize_candidate(candidate));
    CALL_LOG(4, "Sending reflexive transport candidate (0x%x:%d)", address.sin_addr,
             pj_sockaddr_get_port(address));

    // A record held back because the call is ending counts as sent, so no failure event is posted
    // for it.
    const int sent = send_unless_ending(call, bytes_of(record)).value_or(0);
    if (sent >= 0) return kHandled;
    post_event(call, TL_CALL_EVENT_TRANSPORT_CAND_SEND_FAILED);
    CALL_LOG(1, "Error sending candidate to peer, status: %d", sent);
    return sent;
}

void start_media_if_answered(tl_call_record& call) {
    // The answer is the Accept that a caller has received, or the one that has gone out from a
    // callee. Until then an open path starts nothing here.
    if (call.is_caller ? call.accept_received : call.accept_gone_out) start_media(call);
}

void on_negotiation_success(tl_call_record& call) {
    const TransportTurn turn;
    CALL_LOG(4, "P2P negotiation succeeded");
    call.t_p2p_done.mark();
    CALL_LOG(4, "P2P negotiation time: %.3f secs",
             call.t_checks_start.msec_until(call.t_p2p_done) / 1000.0);
    // The client may hang up from inside this event, so media starts only if post_event gives
    // true.
    if (post_event(call, TL_CALL_EVENT_P2P_NEGOTIATION_SUCCESS)) start_media_if_answered(call);
}

void on_relay_active(tl_call_record& call) {
    const TransportTurn turn;
    // The relay can become active more than once; the time of the first is kept.
    if (!call.t_relay_active.reached()) call.t_relay_active.mark();
    call.relay_ready = true;
    if (post_event(call, TL_CALL_EVENT_RELAY_CREATE_SUCCESS)) start_media_if_answered(call);
}

void send_relay_latency(tl_call_record& call, const tp_p2p_relay_latency& relay) {
    auto record = make_msg<tl_call_msg_relay_latency>(call);
    // Address and port are copied as the socket address holds them, in network byte order; only
    // the log line converts the port.
    record.latencies.add({relay.address.sin_addr, relay.address.sin_port, relay.latency_ms});
    CALL_LOG(4, "Sending relay latency info (0x%x:%d): %dms", relay.address.sin_addr,
             pj_sockaddr_get_port(relay.address), relay.latency_ms);
    if (send_unless_ending(call, bytes_of(record)).value_or(0) < 0) {
        post_event(call, TL_CALL_EVENT_RELAY_LATENCY_SEND_FAILED);
    }
}

void send_relay_election(tl_call_record& call, const tp_p2p_relay_latency& relay) {
    // Only the callee sends an election. On a caller the event is logged and goes no further.
    if (call.is_caller) {
        CALL_LOG(1, "Error: relay election msg from transport p2p (caller)");
        return;
    }
    auto record = make_msg<tl_call_msg_relay_election>(call);
    record.relay_ip = relay.address.sin_addr;
    record.relay_port = relay.address.sin_port;
    record.relay_latency = relay.latency_ms;
    CALL_LOG(4, "Sending relay election (0x%x:%d): %dms", relay.address.sin_addr,
             pj_sockaddr_get_port(relay.address), relay.latency_ms);
    if (send_unless_ending(call, bytes_of(record)).value_or(0) < 0) {
        post_event(call, TL_CALL_EVENT_RELAY_ELECTION_SEND_FAILED);
    }
}

/// Plays the interruption tone in place of a peer that has fallen silent, or the peer again. False
/// when the call has no bridge to play on.
bool follow_traffic(tl_call_record& call, bool arriving) {
    const std::lock_guard lock{call.conf_mutex};
    // The caller of this function then gives kNotHandled and posts no traffic event.
    if (!call.conf) return false;
    // Nothing is switched here, but true still lets the client hear of the traffic.
    if (call.state != TL_CALL_STATE_CALL_ACTIVE || voip_params_of(call).no_cng) return true;

    if (arriving) {
        pjmedia_conf_connect_port(call.conf, call.stream_slot, kDeviceSlot);
        // The result is ignored: it is PJ_EUNKNOWN when no tone has been played yet, as when the
        // peer's first packets arrive.
        stop_interruption_tone_locked(call);
    } else {
        // The peer's slot is taken off the speaker first, so that the tone plays in its place and
        // is not mixed with it.
        pjmedia_conf_disconnect_port(call.conf, call.stream_slot, kDeviceSlot);
        start_interruption_tone_locked(call);
    }
    return true;
}

/// Media outruns signaling: traffic from a callee that has sent its keys means it has accepted.
void start_media_ahead_of_accept(tl_call_record& call) {
    // A first look without the turn, which spares an active call the wait. The state is tested
    // again below, since it may change before the turn is obtained.
    if (!call.is_caller || call.state == TL_CALL_STATE_CALL_ACTIVE) return;
    const TransportTurn turn;
    if (call.state == TL_CALL_STATE_CALL_ACTIVE || !call.relay_ready || !call.preaccept_received) {
        return;
    }
    call.t_accept_received.mark();
    // PJ_EBUSY also ends here: the start already under way sees it through, and the call must not
    // be made active twice.
    if (start_stream(call) != PJ_SUCCESS) return;
    CALL_LOG(4, "Incoming traffic before accept (preaccept received)");
    on_media_active(call);
}

// The code decides what `data` points to: a candidate, a 16-bit RTCP packet type, or a relay
// latency for both relay reports. For the other codes it is not read.
int dispatch(tl_call_record& call, tp_p2p_event code, const void* data) {
    switch (code) {
        case TP_P2P_EVENT_SRFLX_CAND:
            return on_reflexive_candidate(call, *static_cast<const tp_p2p_cand*>(data));
        case TP_P2P_EVENT_NEGOTIATION_FAILED:
            CALL_LOG(4, "P2P negotiation failed");
            post_event(call, TL_CALL_EVENT_P2P_NEGOTIATION_FAILED);
            return kHandled;
        case TP_P2P_EVENT_NEGOTIATION_SUCCESS: on_negotiation_success(call); return kHandled;
        case TP_P2P_EVENT_RELAY_ACTIVE: on_relay_active(call); return kHandled;
        case TP_P2P_EVENT_RTCP_RECEIVED:
            // The stream-mutex is taken and released inside this call, so the event after it
            // reaches the client without that lock.
            on_rtcp_received(call, *static_cast<const uint16_t*>(data));
            post_event(call, TL_CALL_EVENT_RTCP_PACKET_RECEIVED);
            return kHandled;
        case TP_P2P_EVENT_RELAY_LATENCY:
            send_relay_latency(call, *static_cast<const tp_p2p_relay_latency*>(data));
            return kHandled;
        case TP_P2P_EVENT_RELAY_ELECTION:
            send_relay_election(call, *static_cast<const tp_p2p_relay_latency*>(data));
            return kHandled;
        case TP_P2P_EVENT_RX_STOPPED:
            if (!follow_traffic(call, false)) return kNotHandled;
            post_event(call, TL_CALL_EVENT_RX_TRAFFIC_STOPPED);
            return kHandled;
        case TP_P2P_EVENT_RX_STARTED:
            if (!follow_traffic(call, true)) return kNotHandled;
            // follow_traffic has let go of the conf-mutex by now, as it must: starting the stream
            // takes the turn first, and the api-mutex ranks before the conf-mutex.
            start_media_ahead_of_accept(call);
            post_event(call, TL_CALL_EVENT_RX_TRAFFIC_STARTED);
            return kHandled;
        case TP_P2P_EVENT_TICK: update_rtcp_interval(call); return kHandled;
        case TP_P2P_EVENT_RELAY_BINDS_FAILED:
            CALL_LOG(1, "Relay binds failed, no response");
            post_event(call, TL_CALL_EVENT_RELAY_BINDS_FAILED);
            return kHandled;
    }
    CALL_LOG(2, "Unknown code in transport_p2p callback: %d", code);
    return kNotHandled;
}

}  // namespace

int on_transport_event(tp_p2p_event code, const void* data, void* user_data) {
    // Keeps the record alive until dispatch returns, even if the client hangs up inside a
    // callback. The record must already be owned by a shared pointer, or shared_from_this throws.
    const CallPtr call = static_cast<tl_call_record*>(user_data)->shared_from_this();
    // Tested without a turn, so the call can still begin to end right after; handlers that send
    // records test it again.
    if (call->ending) return kHandled;
    const auto scope = enter_transport_event();
    return dispatch(*call, code, data);
}

}  // namespace tl_call
