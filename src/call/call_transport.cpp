/*
 * Creates a call's peer-to-peer transport, feeds it relays and candidates, and restarts it when
 * the network changes. Setup gathers host candidates first, since the list sent to the peer is
 * read back from the transport; relay binds and connectivity checks are started separately. A
 * restart stops and closes the transport, then repeats these steps on the same object. Failures
 * are logged, and most are also posted to the client, whose callbacks may end the call.
 */
#include "call/call_transport.h"

#include "call/api_mutex.h"
#include "call/client.h"
#include "call/engine.h"
#include "call/log.h"
#include "call/stream_start.h"
#include "call/transport_events.h"
#include "protocol/helpers.h"

namespace tl_call {
namespace {

constexpr bool kRelayEnabled = true;

void on_worker_exit() {
    if (const Client to = client(); to.on_thread_exit) {
        // A command that stops the transport waits for this thread to end, so a command from
        // inside the exit callback would wait for itself.
        const auto barred = bar_commands();
        to.on_thread_exit(to.thread_exit_user_data);
    }
}

pj_status_t send_local_transport_candidates(tl_call_record& call) {
    auto record = make_msg<tl_call_msg_transport>(call);
    record.cands = serialize_local_candidates(call.p2p_transport);
    CALL_LOG(4, "Sending all local candidates, count: %d", record.cands.count);
    const int sent = tl_call_send_msg(bytes_of(record));
    // Zero and above count as sent; a negative value is the error and is passed on. The event is
    // posted here, so callers only log.
    if (sent >= 0) return PJ_SUCCESS;
    post_event(call, TL_CALL_EVENT_TRANSPORT_CAND_SEND_FAILED);
    return sent;
}

void reset_transport(tl_call_record& call) {
    CALL_LOG(4, "Stopping transport_p2p...");
    pjmedia_transport* const transport = tl_transport_p2p_base(call.p2p_transport);
    {
        // Stopping waits for the worker, which may need the api-mutex to finish its turn. The
        // caller must hold that mutex; the loan ends with this block, so the transport is closed
        // with the mutex held again.
        const LoanToWorker loan;
        pjmedia_transport_media_stop(transport);
    }
    pjmedia_transport_close(transport);
}

/// A failure leaves the stream paused, until a later restart succeeds.
pj_status_t restart_transport(tl_call_record& call) {
    // Both directions pause before the transport goes down, so that the stream does not run while
    // it is stopped and set up again.
    if (call.stream) pjmedia_stream_pause(call.stream, PJMEDIA_DIR_ENCODING_DECODING);
    reset_transport(call);

    CALL_LOG(4, "Restarting transport_p2p...");
    if (const pj_status_t status = gather_host_candidates(call.p2p_transport)) {
        CALL_LOG(1, "tp_p2p gather host cands failed: %d", status);
        post_event(call, TL_CALL_EVENT_GATHER_HOST_CANDS_FAILED);
        return status;
    }
    tl_transport_p2p_start(call.p2p_transport);
    if (const pj_status_t status = send_local_transport_candidates(call)) {
        CALL_LOG(1, "send_local_transport_candidates failed: %d", status);
        return status;
    }
    // Sending goes through the client, which may have ended the call meanwhile. Its transport and
    // stream would then be gone, so nothing below may touch them.
    if (call.ending) return TL_CALL_ENOTACTIVE;

    if (const pj_status_t status = start_connectivity_checks(call)) {
        CALL_LOG(1, "transport_p2p start failed: %d", status);
        post_event(call, TL_CALL_EVENT_P2P_TRANSPORT_START_FAILED);
        return status;
    }
    CALL_LOG(4, "Restart transport_p2p done.");
    // Resumes only the directions that should run now, which may be fewer than the two paused
    // above.
    if (call.stream) pjmedia_stream_resume(call.stream, running_directions(call));
    // Counts completed restarts only; each failure has returned before this.
    ++call.network_transitions;
    return PJ_SUCCESS;
}

}  // namespace

pj_status_t create_p2p_transport(tl_call_record& call) {
    CALL_LOG(4, "create_p2p_transport start");
    tl_transport_p2p* transport = nullptr;
    // The transport gets a plain pointer to the record for its events and holds no reference, so
    // the record must outlive it.
    if (const pj_status_t status =
            tl_transport_p2p_create(media_endpoint(), on_transport_event, &call, call.is_caller,
                                    p2p_transport_enabled(), kRelayEnabled, &transport)) {
        CALL_LOG(1, "tl_transport_p2p_create error");
        post_event(call, TL_CALL_EVENT_P2P_TRANSPORT_CREATE_FAILED);
        return status;
    }
    tl_transport_p2p_set_thread_exit_hook(transport, on_worker_exit);
    {
        // Other threads read this pointer under the call-info-mutex. The lock is released before
        // gathering, whose failure posts an event.
        const auto lock = tl_call_info_lock();
        call.p2p_transport = transport;
    }
    CALL_LOG(4, "create_p2p_transport done");

    if (const pj_status_t status = gather_host_candidates(transport)) {
        CALL_LOG(1, "tp_p2p get local cands error: %d", status);
        post_event(call, TL_CALL_EVENT_GATHER_HOST_CANDS_FAILED);
        // The transport stays in the record after this failure and is not closed here, whereas a
        // failed creation above leaves the pointer unset.
        return status;
    }
    CALL_LOG(4, "gather_host_candidates done");
    return PJ_SUCCESS;
}

bool tokens_fit_relays(const tl_call_relay_token_list& tokens,
                       const tl_call_relay_addr_list& relays) {
    // Either one token serves all relays or each relay has its own: three relays go with one or
    // three tokens, but not with two.
    if (tokens.count == 1 || tokens.count == relays.count) return true;
    CALL_LOG(1, "Error: relay tokens: %d, relay addresses: %d", tokens.count, relays.count);
    return false;
}

void p2p_start_relay_binds(tl_call_record& call, const tl_call_relay_addr_list& relays,
                           const tl_call_relay_token_list& tokens) {
    CALL_LOG(4, "p2p_start_relay_binds start");
    CALL_LOG(4, "Setting received relay info with P2P transport");
    // The relays must be known before the start, which begins the binds to them.
    tl_transport_p2p_set_relay_info(call.p2p_transport, relays.used(), tokens.used());
    tl_transport_p2p_start(call.p2p_transport);
    CALL_LOG(4, "p2p_start_relay_binds success");
}

pj_status_t start_connectivity_checks(tl_call_record& call) {
    // Without direct checks this reports success although nothing was started, so a restart still
    // goes on to resume the stream.
    if (!call.keys.direct_checks) return PJ_SUCCESS;
    return pjmedia_transport_media_start(tl_transport_p2p_base(call.p2p_transport));
}

tl_call_cand serialize_candidate(const tp_p2p_cand& candidate) {
    // Address and port are copied as they stand in the socket address, in network byte order. The
    // priority travels in one byte, so it must stay within 0 to 255; 256 would arrive as 0.
    return {candidate.address.sin_addr, candidate.address.sin_port,
            static_cast<uint8_t>(candidate.priority)};
}

tl_call_cand_list serialize_local_candidates(tl_transport_p2p* transport) {
    tp_p2p_cand_list local{};
    tl_transport_p2p_get_local_cands(transport, &local);
    tl_call_cand_list list{};
    for (const tp_p2p_cand& candidate : local.used()) list.add(serialize_candidate(candidate));
    return list;
}

void add_remote_candidates(tl_transport_p2p* transport, const tl_call_cand_list& candidates) {
    tp_p2p_cand_list remote{};
    for (const tl_call_cand& candidate : candidates.used()) {
        remote.add({tl_call_sockaddr_from_ipv4(candidate.ip, candidate.port), candidate.priority});
    }
    // The whole list is converted first and handed over in one call.
    tl_transport_p2p_add_remote_cands(transport, remote.used());
}

void set_elected_relay(tl_call_record& call, uint32_t ip, uint16_t port, int32_t latency_ms) {
    const tp_p2p_relay_latency election{tl_call_sockaddr_from_ipv4(ip, port), latency_ms};
    if (const pj_status_t status =
            tl_transport_p2p_set_elected_relay(call.p2p_transport, election)) {
        // The error ends here: the function returns nothing and posts no event, so callers cannot
        // tell.
        CALL_LOG(1, "Set elected relay info error: %d", status);
    }
}

}  // namespace tl_call

pj_status_t tl_call_notify_network_change() {
    using namespace tl_call;
    const Trace trace{"tl_call_notify_network_change"};
    const ApiCall api{"ACTION notify network change"};
    if (!api) return api.status();
    if (!api.call() || text_of(api.call()->call_id).empty()) return TL_CALL_ENOTACTIVE;

    tl_call_record& call = *api.call();
    // A call that has no transport yet has nothing to restart, and it still reports success. When
    // a restart fails, its status is returned and the success event is not posted.
    if (call.p2p_transport) {
        if (const pj_status_t status = restart_transport(call)) return status;
    }
    post_event(call, TL_CALL_EVENT_P2P_TRANSPORT_RESTART_SUCCESS);
    return PJ_SUCCESS;
}
