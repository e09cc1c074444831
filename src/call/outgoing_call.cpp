// The calling side: the offer, and what the server and the callee answer to it.

#include <algorithm>

#include "call/action_log.h"
#include "call/call_result.h"
#include "call/call_transport.h"
#include "call/client.h"
#include "call/engine.h"
#include "call/log.h"
#include "call/signaling.h"
#include "call/sound_setup.h"
#include "call/stream_start.h"
#include "call/teardown.h"
#include "call/tones.h"
#include "call/voip_params.h"
#include "call/wiped.h"

namespace tl_call {
namespace {

pj_status_t make_and_send_offer(tl_call_record& call) {
    if (const pj_status_t status = make_offer_keys(call)) return status;
    auto offer = make_msg<tl_call_msg_offer>(call);
    const WipeOnExit wiped{offer};
    offer.audio_caps = call.voip_params.audio_caps;
    offer.key_len = write_key(call.keys, offer.key);
    offer.p2p_key_len = write_p2p_key(call.keys, offer.p2p_key);
    offer.cands = serialize_local_candidates(call.p2p_transport);

    // The answer may come from inside the signaling callback.
    call.setting_up = false;
    CALL_LOG(4, "Sending offer (len: %zu):", sizeof offer);
    const int sent = tl_call_send_msg(bytes_of(offer));
    call.t_offer_sent.mark();
    post_event(call, TL_CALL_EVENT_OFFER_SENT);
    return std::min(sent, 0);
}

pj_status_t place_call(tl_call_record& call, std::string_view peer_jid) {
    CALL_LOG(4, "Initiating a call, call_id: %s, peer_jid: %s\n", printable(call.call_id).c_str(),
             printable(call.peer_jid).c_str());
    call.result = TL_CALL_RESULT_STARTED;
    if (peer_jid.size() >= call.peer_jid.size()) return PJ_EINVAL;
    if (!set_call_state(call, TL_CALL_STATE_CALLING)) return TL_CALL_ENOTACTIVE;
    if (const pj_status_t status = create_p2p_transport(call)) return status;

    const pj_status_t status = make_and_send_offer(call);
    if (status != PJ_SUCCESS) {
        CALL_LOG(1, "make_and_send_offer failed: %d", status);
        post_event(call, TL_CALL_EVENT_OFFER_SEND_FAILED);
    }
    return status;
}

/// A record from the server that is overtaken by the callee's must not undo what that achieved.
void note_progress(tl_call_record& call, tl_call_result result) {
    if (call.state == TL_CALL_STATE_CALLING) call.result = result;
}

pj_status_t start_ringing(tl_call_record& call, const tl_call_msg_relay_info& info) {
    log_voip_params("Configured voip params", call.voip_params);
    if (const pj_status_t status = init_device_sample_rate(call)) {
        post_event(call, TL_CALL_EVENT_NO_SAMPLING_RATE);
        return status;
    }
    p2p_start_relay_binds(call, info.relays, info.tokens);
    if (const pj_status_t status = create_sound_port(call)) {
        post_event(call, TL_CALL_EVENT_AUDIO_INIT_ERROR);
        return status;
    }
    // The callee's answer may have overtaken this one, and found a path already: the media that
    // waited for the device's rate starts now, and nothing rings.
    if (call.accept_received && (call.relay_ready || call.t_p2p_done.reached())) start_media(call);
    return call.state == TL_CALL_STATE_CALLING ? start_ringback(call) : PJ_SUCCESS;
}

pj_status_t take_audio_caps(tl_call_record& call, tl_call_audio_caps callee_caps) {
    if (intersect_audio_caps(call, callee_caps)) return PJ_SUCCESS;
    CALL_LOG(1, "Error: invalid audio_caps on handle_accept");
    return PJ_EINVAL;
}

pj_status_t take_srtp_keys(tl_call_record& call, const tl_call_key& key, int32_t key_len) {
    const KeyAgreement agreement = take_answer_key(call.keys, key, key_len);
    if (agreement == KeyAgreement::incompatible) {
        reject_and_end(call, kRejectIncompatibleKeys);
        post_event_data(&call, TL_CALL_EVENT_INCOMPATIBLE_SRTP_KEY_EXCHANGE);
    }
    return agreement == KeyAgreement::agreed ? PJ_SUCCESS : pj_status_t{TL_CALL_ESRTP};
}

pj_status_t handle_preaccept(tl_call_record& call, const tl_call_msg_preaccept& preaccept) {
    CALL_LOG(4, "Received preaccept, audio_caps: %d (prev accept: %d)", preaccept.audio_caps,
             call.accept_received);
    if (call.accept_received) return PJ_SUCCESS;
    if (const pj_status_t status = take_audio_caps(call, preaccept.audio_caps)) return status;
    if (const pj_status_t status = take_srtp_keys(call, preaccept.key, preaccept.key_len)) {
        return status;
    }
    call.preaccept_received = true;
    CALL_LOG(4, "handle_preaccept end");
    return PJ_SUCCESS;
}

pj_status_t handle_accept(tl_call_record& call, const tl_call_msg_accept& accept) {
    add_remote_candidates(call.p2p_transport, accept.cands);
    CALL_LOG(4, "Received accept, #candidates: %d, audio_caps: %d", accept.cands.count,
             accept.audio_caps);
    if (const pj_status_t status = take_audio_caps(call, accept.audio_caps)) return status;
    call.t_checks_start.mark();
    if (const pj_status_t status = take_srtp_keys(call, accept.key, accept.key_len)) return status;
    if (const pj_status_t status = take_p2p_key(call, accept.p2p_key, accept.p2p_key_len)) {
        return status;
    }

    if (accept.relay_ip != 0 && accept.relay_port != 0) {
        CALL_LOG(4, "Accept has elected relay info: (%x: %d, lat: %d)", accept.relay_ip,
                 accept.relay_port, accept.relay_latency);
        set_elected_relay(call, accept.relay_ip, accept.relay_port, accept.relay_latency);
        if (call.ending) return TL_CALL_ENOTACTIVE;
    }
    if (const pj_status_t status = start_connectivity_checks(call)) {
        CALL_LOG(1, "pjmedia_transport_media_start error");
        post_event(call, TL_CALL_EVENT_P2P_TRANSPORT_START_FAILED);
        return status;
    }
    call.accept_received = true;
    if (call.relay_ready) start_media(call);
    CALL_LOG(4, "handle_accept end");
    return PJ_SUCCESS;
}

}  // namespace

pj_status_t on_relay_info(tl_call_record& call, RecordBytes bytes) {
    CALL_LOG(4, "Received relay info");
    if (bytes.size() < sizeof(tl_call_msg_relay_info)) {
        CALL_LOG(1, "Relay info msg too short, len: %zu", bytes.size());
        return PJ_SUCCESS;
    }
    const auto relay_info = tl_call_read_msg<tl_call_msg_relay_info>(bytes);
    if (!relay_info) return refuse_malformed(TL_CALL_MSG_RELAY_INFO, bytes);
    if (const int32_t code = relay_info->error_code; code != 0) {
        CALL_LOG(1, "relay info error code: %d", code);
        post_event(call, TL_CALL_EVENT_OFFER_NACK_RECEIVED, &code);
        return PJ_SUCCESS;
    }
    if (call.t_relay_info.reached()) {
        CALL_LOG(4, "Received a duplicate relay info, ignore");
        return PJ_SUCCESS;
    }
    // Refused before it counts as received, so that the server's corrected one is taken.
    if (!tokens_fit_relays(relay_info->tokens, relay_info->relays)) return PJ_EINVAL;
    note_progress(call, TL_CALL_RESULT_OFFER_ACKNOWLEDGED);
    call.t_relay_info.mark();

    set_voip_params(call, relay_info->voip_params);
    if (!post_event(call, TL_CALL_EVENT_OFFER_ACK_RECEIVED)) return TL_CALL_ENOTACTIVE;
    return start_ringing(call, *relay_info);
}

pj_status_t on_offer_receipt(tl_call_record& call) {
    call.t_offer_receipt.mark();
    note_progress(call, TL_CALL_RESULT_MISSED);
    return PJ_SUCCESS;
}

pj_status_t on_preaccept(tl_call_record& call, const tl_call_msg_preaccept& preaccept) {
    CALL_LOG(4, "Received preaccept");
    const pj_status_t status = handle_preaccept(call, preaccept);
    if (status != PJ_SUCCESS) CALL_LOG(1, "Error: handle_preaccept failed: %d", status);
    return status;
}

pj_status_t on_accept(tl_call_record& call, RecordBytes bytes) {
    if (!post_event(call, TL_CALL_EVENT_ACCEPT_RECEIVED)) return TL_CALL_ENOTACTIVE;
    call.t_accept_received.mark();
    CALL_LOG(4, "Received accept");
    auto accept = read_exactly<tl_call_msg_accept>(bytes);
    const WipeOnExit wiped{accept};
    if (!accept) {
        CALL_LOG(1, "Error: handle_accept failed, invalid length: %zu", bytes.size());
        post_event(call, TL_CALL_EVENT_HANDLE_ACCEPT_FAILED);
        return PJ_EINVAL;
    }
    if (call.state != TL_CALL_STATE_CALL_ACTIVE) {
        if (!set_call_state(call, TL_CALL_STATE_ACCEPT_RECEIVED)) return TL_CALL_ENOTACTIVE;
        if (call.state != TL_CALL_STATE_CALL_ACTIVE) call.result = TL_CALL_RESULT_ACCEPTED;
    }

    const pj_status_t status = handle_accept(call, *accept);
    if (status != PJ_SUCCESS && status != TL_CALL_ENOTACTIVE) {
        CALL_LOG(1, "Error: handle_accept failed: %d", status);
        post_event_data(&call, TL_CALL_EVENT_HANDLE_ACCEPT_FAILED);
    }
    return status;
}

pj_status_t on_reject(tl_call_record& call, RecordBytes bytes) {
    const auto reject = read_exactly<tl_call_msg_reject>(bytes);
    if (!reject) return PJ_EINVAL;
    tl_call_reason reason;
    set_text(reason, text_of(reject->reason));

    // The call stays up, so that the busy tone is heard; the client ends it.
    CALL_LOG(4, "Received call reject (reason: %s), ending the call", reason.data());
    // Before the event, for a client that reads the statistics and hangs up inside it.
    update_result_from_reject(call, text_of(reason));
    // A connected call is past being busy: its speech goes on untouched.
    const bool answered = call.state == TL_CALL_STATE_CALL_ACTIVE;
    if (post_event(call, TL_CALL_EVENT_REJECT_RECEIVED, reason.data()) && !answered &&
        text_of(reason) == kRejectBusy) {
        start_busy_tone(call);
    }
    return PJ_SUCCESS;
}

}  // namespace tl_call

pj_status_t tl_call_start(std::string_view peer_jid, std::string_view call_id) {
    using namespace tl_call;
    if (const pj_status_t status = voip_init()) return status;
    const Trace trace{"tl_call_start"};
    const ApiCall api;
    if (!api) return api.status();
    if (api.call()) return TL_CALL_EALREADYSTARTED;

    action_log_clear();
    action_log_add("ACTION start call");
    const CallPtr call = init_call_ctx(true, call_id, peer_jid);
    if (!call) return PJ_ENOMEM;

    const pj_status_t status = place_call(*call, peer_jid);
    if (status != PJ_SUCCESS) {
        CALL_LOG(1, "tl_call_start failed: %d", status);
        end_call(*call);
    }
    call->api_start_ms = api.elapsed_msec();
    return status;
}
