/*
 * Sends the last record of a call and takes the call apart from the top down: captures, sound
 * device, stream, transports, keys, memory pool. A farewell goes out before the teardown begins.
 * The flag `ending` lets only the first teardown through, and `parting` only the outermost
 * farewell, so the client may hang up again from inside a callback.
 */
#include "call/teardown.h"

#include <algorithm>

#include "call/api_mutex.h"
#include "call/call_result.h"
#include "call/client.h"
#include "call/engine.h"
#include "call/log.h"
#include "call/sound_setup.h"
#include "call/stream_start.h"

namespace tl_call {
namespace {

void close_audio(tl_call_record& call) {
    const std::lock_guard lock{call.conf_mutex};
    CALL_LOG(4, "Call end, call_id: %s, peer_jid: %s\n", printable(call.call_id).c_str(),
             printable(call.peer_jid).c_str());
    remove_stream_port_locked(call);
    if (call.conf) CALL_LOG(4, "Removing comfort noise port");
    if (call.snd_port) {
        CALL_LOG(4, "Disconnecting sound port");
        // A failure is only logged, because the teardown has to go on to the end.
        if (const pj_status_t status = pjmedia_snd_port_disconnect(call.snd_port)) {
            CALL_LOG(1, "Error removing sound port: %d", status);
        }
    }
    destroy_sound_port_locked(call);
}

void close_transports(tl_call_record& call) {
    tl_transport_p2p* const p2p = call.p2p_transport;
    if (!p2p) return;
    // The upper one passes both operations down.
    const char* const name = call.srtp_transport ? "SRTP" : "P2P";
    pjmedia_transport* const top =
        call.srtp_transport ? call.srtp_transport : tl_transport_p2p_base(p2p);

    CALL_LOG(4, "Stopping %s transport", name);
    {
        const LoanToWorker loan;
        pjmedia_transport_media_stop(top);
    }
    CALL_LOG(4, "Sending relay unbinds");
    relay_unbind(p2p);
    CALL_LOG(4, "Destroying %s transport", name);
    pjmedia_transport_close(top);
    call.srtp_transport = nullptr;

    CALL_LOG(4, "Destroying P2P transport");
    {
        // Cleared under the lock that guards what the getters read, and before the destroy, so
        // that none of them picks up a transport that is going away.
        const auto lock = tl_call_info_lock();
        call.p2p_transport = nullptr;
    }
    tl_transport_p2p_destroy(p2p);
}

pj_status_t send_terminate(tl_call_record& call) {
    auto terminate = make_msg<tl_call_msg_terminate>(call);
    if (call.is_caller && !call.accept_received) set_text(terminate.reason, "timeout");
    // The callback gives a byte count or a negative error: 120 becomes 0, which is PJ_SUCCESS, and
    // -1 stays -1.
    return std::min(tl_call_send_msg(bytes_of(terminate)), 0);
}

/// Sends the call's last record. A client that hangs up again from inside the signaling callback
/// sends no second one.
pj_status_t say_farewell(tl_call_record& call, auto send) {
    // The nested hang-up takes this for success and ends the call at once; the outer one then
    // finds it ending and does nothing more.
    if (call.parting) return PJ_SUCCESS;
    const ScopedValue parting{call.parting, true};
    return send();
}

}  // namespace

void end_call_no_msg(tl_call_record& call, StateReset reset) {
    // Set before anything is released, since the transport's event handler tests this flag to drop
    // late events and hold back records.
    if (call.ending.exchange(true)) return;
    CALL_LOG(4, "end_call_no_msg start");
    if (const int64_t msec = tl_call_get_active_duration(call); msec >= 0) {
        CALL_LOG(4, "Call duration: %.3f secs\n", static_cast<double>(msec) / 1000);
    }
    for (tl_call_capture_slot& slot : call.capture_slots) capture_stop(call, slot);
    // Comes while the stream and the transports still exist, so the client can read the final
    // statistics.
    post_event_data(&call, TL_CALL_EVENT_CALL_ENDING);

    // The audio is detached before the stream it plays is destroyed, and the stream goes before
    // the transports that carry it. The pool is reset after them, as ports such as the tone
    // generator are allocated from it.
    close_audio(call);
    destroy_stream(call);
    close_transports(call);
    release_keys(call.keys);
    CALL_LOG(4, "Releasing memory pool");
    call.pool.reset();

    if (reset == StateReset::report) set_call_state(call, TL_CALL_STATE_NONE);
    forget_call(call);
    CALL_LOG(4, "end_call_no_msg end");
}

pj_status_t send_reject(tl_call_record& call, std::string_view reason, const tl_call_jid& peer_jid,
                        const tl_call_id& call_id) {
    auto reject = tl_call_make_msg<tl_call_msg_reject>(text_of(call_id), text_of(peer_jid));
    set_text(reject.reason, reason);
    const int sent = tl_call_send_msg(bytes_of(reject));
    // "Busy" answers another call, and says nothing about this one.
    if (reason != kRejectBusy) update_result_from_reject(call, reason);
    return std::min(sent, 0);
}

pj_status_t reject_and_end(tl_call_record& call, std::string_view reason) {
    const pj_status_t status =
        say_farewell(call, [&] { return send_reject(call, reason, call.peer_jid, call.call_id); });
    end_call(call);
    return status;
}

}  // namespace tl_call

pj_status_t tl_call_end(bool tell_peer) {
    using namespace tl_call;
    if (!engine_is_running()) return TL_CALL_ENOTINITIALIZED;
    const Trace trace{"tl_call_end"};
    const ApiCall api{"ACTION end call"};
    if (!api) return api.status();
    if (!api.call()) return TL_CALL_ENOTACTIVE;

    tl_call_record& call = *api.call();
    call.ended_locally = true;
    const pj_status_t status =
        tell_peer ? say_farewell(call, [&] { return send_terminate(call); }) : PJ_SUCCESS;
    // Unlike reject_and_end, a failed send leaves the call up, so the client can try again or hang
    // up without telling the peer.
    if (status == PJ_SUCCESS) end_call(call);
    call.api_end_ms = api.elapsed_msec();
    return status;
}
