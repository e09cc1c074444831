// The called side: an offer arrives, rings, and is accepted or declined.

#include "call/action_log.h"
#include "call/api_mutex.h"
#include "call/call_result.h"
#include "call/call_transport.h"
#include "call/client.h"
#include "call/engine.h"
#include "call/log.h"
#include "call/signaling.h"
#include "call/sound_setup.h"
#include "call/stream_start.h"
#include "call/teardown.h"
#include "call/voip_params.h"
#include "call/wiped.h"

namespace tl_call {
namespace {

pj_status_t send_answer(const tl_call_record& call, RecordBytes answer) {
    if (const int sent = tl_call_send_msg(answer); sent < 0) {
        CALL_LOG(1, "Could not send accept, bytes sent: %d", sent);
        return PJ_ESOCKETSTOP;
    }
    return call.ending ? pj_status_t{TL_CALL_ENOTACTIVE} : PJ_SUCCESS;
}

pj_status_t make_and_send_preaccept(tl_call_record& call) {
    auto preaccept = make_msg<tl_call_msg_preaccept>(call);
    const WipeOnExit wiped{preaccept};
    preaccept.audio_caps = call.voip_params.audio_caps;
    CALL_LOG(4, "Sending preaccept, audio_caps: %d", preaccept.audio_caps);
    preaccept.key_len = write_key(call.keys, preaccept.key);
    CALL_LOG(4, "Sending preaccept (len: %zu):", sizeof preaccept);
    return send_answer(call, bytes_of(preaccept));
}

pj_status_t refuse(tl_call_record& call, std::string_view reason) {
    reject_and_end(call, reason);
    return PJ_EBUG;
}

/// Gets the call as far as having its transport, its options and its keys. A failure that is not a
/// refusal leaves the call for the client to reject or end.
pj_status_t take_offer(tl_call_record& call, const tl_call_msg_offer& offer) {
    if (!set_call_state(call, TL_CALL_STATE_RECEIVED_CALL)) return TL_CALL_ENOTACTIVE;
    CALL_LOG(4, "Incoming call offer, call_id: %s, peer_jid: %s\n", printable(call.call_id).c_str(),
             printable(call.peer_jid).c_str());
    if (const pj_status_t status = create_p2p_transport(call)) return status;
    add_remote_candidates(call.p2p_transport, offer.cands);
    CALL_LOG(4, "Received offer, #candidates: %d, audio_caps: %d", offer.cands.count,
             offer.audio_caps);
    if (!tokens_fit_relays(offer.tokens, offer.relays)) return PJ_EINVAL;

    set_voip_params(call, offer.voip_params);
    log_voip_params("Configured voip params", call.voip_params);
    if (!intersect_audio_caps(call, offer.audio_caps)) return refuse(call, kRejectAudioCaps);
    if (const pj_status_t status = init_device_sample_rate(call)) {
        post_event(call, TL_CALL_EVENT_NO_SAMPLING_RATE);
        return status;
    }
    p2p_start_relay_binds(call, offer.relays, offer.tokens);

    if (take_offer_key(call.keys, offer.key, offer.key_len) != KeyAgreement::agreed ||
        take_p2p_key(call, offer.p2p_key, offer.p2p_key_len) != PJ_SUCCESS) {
        return refuse(call, kRejectKeyGeneration);
    }
    call.keys.agreed = true;
    return PJ_SUCCESS;
}

pj_status_t make_and_send_accept(tl_call_record& call) {
    auto accept = make_msg<tl_call_msg_accept>(call);
    const WipeOnExit wiped{accept};
    accept.audio_caps = call.voip_params.audio_caps;
    accept.cands = serialize_local_candidates(call.p2p_transport);
    CALL_LOG(4, "Sending accept, #candidates: %d, audio_caps: %d", accept.cands.count,
             accept.audio_caps);
    accept.key_len = write_key(call.keys, accept.key);
    accept.p2p_key_len = write_p2p_key(call.keys, accept.p2p_key);

    // The stream starts first, so that the caller hears this side even before the Accept arrives.
    call.accept_sent = true;
    if (call.relay_ready) {
        const pj_status_t status = start_stream(call);
        if (status != PJ_SUCCESS && status != PJ_EBUSY) return status;
    }
    CALL_LOG(4, "Sending accept (len: %zu):", sizeof accept);
    if (const pj_status_t status = send_answer(call, bytes_of(accept))) return status;
    call.accept_gone_out = true;

    // A record that the client hands in from one of these callbacks can make the call active.
    if (!post_event(call, TL_CALL_EVENT_ACCEPT_SENT)) return TL_CALL_ENOTACTIVE;
    if (call.state == TL_CALL_STATE_RECEIVED_CALL) set_call_state(call, TL_CALL_STATE_ACCEPT_SENT);
    if (call.state == TL_CALL_STATE_ACCEPT_SENT) call.result = TL_CALL_RESULT_ACCEPTED;
    call.t_checks_start.mark();
    if (call.stream_started) on_media_active(call);
    if (call.ending) return TL_CALL_ENOTACTIVE;

    const pj_status_t status = start_connectivity_checks(call);
    if (status != PJ_SUCCESS) {
        CALL_LOG(1, "transport_p2p start error");
        post_event(call, TL_CALL_EVENT_P2P_TRANSPORT_START_FAILED);
    }
    return status;
}

pj_status_t accept_call(tl_call_record* call) {
    // An offer that failed half-way has left no keys to answer with.
    if (!call || call->state != TL_CALL_STATE_RECEIVED_CALL || !call->keys.agreed) {
        CALL_LOG(4, "Accepting on call state: %d", tl_call_get_state());
        return PJ_EBUG;
    }
    call->t_accept_api.mark();
    const ScopedValue accepting{call->accepting, true};
    if (const pj_status_t status = make_and_send_accept(*call)) {
        CALL_LOG(1, "make_and_send_accept failed: %d", status);
        post_event(*call, TL_CALL_EVENT_ACCEPT_SEND_FAILED);
        return status;
    }
    CALL_LOG(4, "Call accepted");
    return PJ_SUCCESS;
}

/// A call that can never be answered ends at once, and tells the caller so, as a refusal does.
void give_up_offer(tl_call_record& call) {
    if (call.ending) return;
    // Unless a failure has told the client already.
    if (call.result != TL_CALL_RESULT_SETUP_ERROR) {
        if (!post_event(call, TL_CALL_EVENT_HANDLE_OFFER_FAILED)) return;
    }
    reject_and_end(call, kRejectOfferFailed);
}

enum class NewOffer { refuse, ring, accept };

NewOffer judge_new_offer(const tl_call_record& call, const tl_call_msg_hdr& offer) {
    if (text_of(offer.peer_jid) != text_of(call.peer_jid)) return NewOffer::refuse;
    if (!call.is_caller) {
        return call.state == TL_CALL_STATE_CALL_ACTIVE ? NewOffer::accept : NewOffer::ring;
    }
    // When both call at once, both compare the same two ids, so just one gives way.
    const bool own_call_wins =
        call.state == TL_CALL_STATE_CALLING && text_of(call.call_id) < text_of(offer.call_id);
    return own_call_wins ? NewOffer::refuse : NewOffer::accept;
}

}  // namespace

pj_status_t handle_offer(const tl_call_msg_offer& offer) {
    const CallPtr call =
        init_call_ctx(false, text_of(offer.hdr.call_id), text_of(offer.hdr.peer_jid));
    if (!call) return PJ_ENOMEM;

    pj_status_t status = take_offer(*call, offer);
    call->setting_up = false;
    if (status == PJ_SUCCESS) status = make_and_send_preaccept(*call);
    if (status != PJ_SUCCESS) {
        give_up_offer(*call);
        return status;
    }
    call->t_ringing.mark();
    post_event(*call, TL_CALL_EVENT_OFFER_RECEIVED);
    return PJ_SUCCESS;
}

pj_status_t handle_new_offer_during_call(tl_call_record& call, const tl_call_msg_offer& offer) {
    const tl_call_msg_hdr& header = offer.hdr;
    const NewOffer verdict = judge_new_offer(call, header);
    if (verdict == NewOffer::refuse) {
        send_reject(call, kRejectBusy, header.peer_jid, header.call_id);
        return TL_CALL_EALREADYSTARTED;
    }
    CALL_LOG(
        2,
        "peer id %.*s, new call_id: %.*s, old call id: %.*s, end current call and switch to the new call",
        int{sizeof(tl_call_jid)}, header.peer_jid.data(), int{sizeof(tl_call_id)},
        header.call_id.data(), int{sizeof(tl_call_id)}, call.call_id.data());
    end_call_no_msg(call, StateReset::skip);
    action_log_clear();
    action_log_record("rcv", header.type);
    if (const pj_status_t status = handle_offer(offer)) return status;

    // The client may have answered already, from inside the event that told it to ring.
    const bool ringing = tl_call_get_state() == TL_CALL_STATE_RECEIVED_CALL;
    return verdict == NewOffer::accept && ringing ? tl_call_accept() : PJ_SUCCESS;
}

}  // namespace tl_call

using namespace tl_call;

pj_status_t tl_call_accept() {
    if (!engine_is_running()) {
        post_event_data(nullptr, TL_CALL_EVENT_ACCEPT_FAILED);
        return TL_CALL_ENOTINITIALIZED;
    }
    const Trace trace{"tl_call_accept"};
    const ApiCall api{"ACTION accept call offer"};
    if (!api) return api.status();
    tl_call_record* const call = api.call();
    if (call && (call->setting_up || call->accepting)) return PJ_EBUSY;

    const pj_status_t status = accept_call(call);
    if (call) call->api_accept_ms = api.elapsed_msec();
    if (status != PJ_SUCCESS && !(call && call->ending)) {
        post_event_data(call, TL_CALL_EVENT_ACCEPT_FAILED);
    }
    return status;
}

pj_status_t tl_call_reject() {
    if (!engine_is_running()) return TL_CALL_ENOTINITIALIZED;
    const Trace trace{"tl_call_reject"};
    const ApiCall api{"ACTION reject call offer"};
    if (!api) return api.status();
    if (tl_call_get_state() != TL_CALL_STATE_RECEIVED_CALL) return TL_CALL_EINVALIDSTATE;

    tl_call_record& call = *api.call();
    call.ended_locally = true;
    const pj_status_t status = reject_and_end(call, kRejectDeclined);
    call.api_reject_ms = api.elapsed_msec();
    return status;
}
