/*
 * Turns events and reject reasons into the result, setup error and termination reason of a call.
 * Two tables map causes to setup errors, and `note_setup_error` searches either of them. Until the
 * call is connected, a later verdict replaces an earlier one; after that the result stays. The
 * fields written here are atomic, so no lock is taken.
 */
#include "call/call_result.h"

#include <utility>

namespace tl_call {
namespace {

constexpr std::pair<tl_call_event, tl_call_setup_error> kSetupErrorEvents[] = {
    {TL_CALL_EVENT_ACCEPT_FAILED, TL_CALL_SETUP_ACCEPT_FAILED},
    {TL_CALL_EVENT_MEDIA_STREAM_ERROR, TL_CALL_SETUP_MEDIA_STREAM_ERROR},
    {TL_CALL_EVENT_MEDIA_STREAM_START_ERROR, TL_CALL_SETUP_MEDIA_STREAM_START_ERROR},
    {TL_CALL_EVENT_AUDIO_INIT_ERROR, TL_CALL_SETUP_AUDIO_INIT_ERROR},
    {TL_CALL_EVENT_HANDLE_OFFER_FAILED, TL_CALL_SETUP_HANDLE_OFFER_FAILED},
    {TL_CALL_EVENT_HANDLE_ACCEPT_FAILED, TL_CALL_SETUP_HANDLE_ACCEPT_FAILED},
    {TL_CALL_EVENT_SOUND_PORT_CREATE_FAILED, TL_CALL_SETUP_SOUND_PORT_CREATE_FAILED},
    {TL_CALL_EVENT_P2P_TRANSPORT_CREATE_FAILED, TL_CALL_SETUP_P2P_TRANSPORT_CREATE_FAILED},
    {TL_CALL_EVENT_P2P_TRANSPORT_MEDIA_CREATE_FAILED,
     TL_CALL_SETUP_P2P_TRANSPORT_MEDIA_CREATE_FAILED},
    {TL_CALL_EVENT_P2P_TRANSPORT_START_FAILED, TL_CALL_SETUP_P2P_TRANSPORT_START_FAILED},
    {TL_CALL_EVENT_RELAY_BINDS_FAILED, TL_CALL_SETUP_RELAY_BINDS_FAILED},
    {TL_CALL_EVENT_NO_SAMPLING_RATE, TL_CALL_SETUP_NO_SAMPLING_RATE},
};

// A reason that is neither listed here nor tested in `update_result_from_reject` changes nothing:
// after "offer-processing-error" a fresh call still has its initial Missed.
constexpr std::pair<std::string_view, tl_call_setup_error> kSetupErrorReasons[] = {
    {kRejectIncompatibleKeys, TL_CALL_SETUP_INCOMPATIBLE_SRTP_KEY_EXCHANGE},
    {kRejectKeyGeneration, TL_CALL_SETUP_SRTP_KEY_GENERATION_ERROR},
    {kRejectAudioCaps, TL_CALL_SETUP_UNSUPPORTED_AUDIO_CAPS},
};

/// Once connected, a call keeps that result: a record or a failure that comes later is no verdict
/// on how it went.
bool is_settled(const tl_call_record& call) {
    return call.result == TL_CALL_RESULT_CONNECTED;
}

// Works for both tables, since a cause is only compared with the first member of each pair. An
// unlisted cause falls through without effect, which lets the default case below pass in every
// other event.
void note_setup_error(tl_call_record& call, const auto& table, auto cause) {
    for (const auto& [listed, error] : table) {
        if (listed != cause || is_settled(call)) continue;
        // Stored before the result, so that a thread which sees the setup error as the result also
        // finds its cause. The nack code follows the same order.
        call.setup_error = error;
        call.result = TL_CALL_RESULT_SETUP_ERROR;
    }
}

}  // namespace

void update_call_result(tl_call_record& call, tl_call_event event, const void* payload) {
    switch (event) {
        case TL_CALL_EVENT_OFFER_NACK_RECEIVED:
            if (is_settled(call)) break;
            // The payload's type depends on the event: an `int32_t` here and a `tl_call_info` for
            // a state change. Neither may be null; for other events the payload is not read.
            call.nack_code = *static_cast<const int32_t*>(payload);
            call.result = TL_CALL_RESULT_SERVER_NACK;
            break;
        case TL_CALL_EVENT_STATE_CHANGED:
            if (static_cast<const tl_call_info*>(payload)->state == TL_CALL_STATE_CALL_ACTIVE) {
                // Does not ask whether the call is settled: becoming active overrides any earlier
                // failure.
                call.result = TL_CALL_RESULT_CONNECTED;
            }
            break;
        case TL_CALL_EVENT_TIMEOUT_WHEN_RECEIVING_PACKETS:
        case TL_CALL_EVENT_TIMEOUT_WHEN_SENDING_PACKETS:
            // Applies to a connected call as well: one that times out keeps the result Connected
            // and gets this reason beside it.
            call.term_reason = TL_CALL_TERM_BY_TIMEOUT;
            break;
        default: note_setup_error(call, kSetupErrorEvents, event);
    }
}

void update_result_from_reject(tl_call_record& call, std::string_view reason) {
    if (is_settled(call)) return;
    if (reason == kRejectBusy) {
        call.result = TL_CALL_RESULT_PEER_BUSY;
    } else if (reason == kRejectUncallable) {
        call.result = TL_CALL_RESULT_REJECTED_BY_SERVER;
    } else if (reason == kRejectDeclined) {
        call.result = TL_CALL_RESULT_REJECTED_BY_USER;
    } else {
        note_setup_error(call, kSetupErrorReasons, reason);
    }
}

}  // namespace tl_call
