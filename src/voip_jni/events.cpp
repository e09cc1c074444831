// Call control's events, as calls of the app's VoipEventCallback.

#include <algorithm>

#include "runtime/log.h"
#include "voip_jni/app_object.h"
#include "voip_jni/call_info.h"
#include "voip_jni/callbacks.h"
#include "voip_jni/refs.h"

namespace {

// Each of these turns a payload into arguments, and says whether the app is to hear of the event.

bool nack_code(const AppObject&, const void* payload, Arguments& arguments) {
    arguments.add_int(*static_cast<const int32_t*>(payload));
    return true;
}

bool reject_reason(const AppObject& app, const void* payload, Arguments& arguments) {
    arguments.add(new_java_string(app.env(), static_cast<const char*>(payload)));
    return true;
}

bool state_change(const AppObject& app, const void* payload, Arguments& arguments) {
    const auto info = *static_cast<const tl_call_info*>(payload);
    arguments.add(CallStateToJava(app.env(), info.prev_state));
    arguments.add(CallInfoToJava(app.env(), info));
    return true;
}

bool end_of_recording(const AppObject& app, const void*, Arguments&) {
    voip_refs.recordingInfos.reset(app.env());
    return true;
}

// The app supplies the array, so that it can use the same one again and again.
LocalRef<jbyteArray> copy_to_app_buffer(const AppObject& app, const tl_call_capture_buf& capture) {
    constexpr const char* kName = "getByteBuffer";
    JNIEnv* env = app.env();
    jmethodID method = app.method(kName, "(I)[B");
    if (!method) {
        tl_log_e_env(env, "can not find the method for getByteBuffer: %s", kName);
        return {};
    }
    const auto count = static_cast<jint>(capture.count);
    auto array = app.ask<jbyteArray>(method, kName, count);
    if (!array || env->GetArrayLength(array.get()) < count) {
        tl_log_e_env(env, "can not allocate byte buffer with size %d", count);
        return {};
    }
    env->SetByteArrayRegion(array.get(), 0, count, reinterpret_cast<const jbyte*>(capture.data));
    return array;
}

bool captured_bytes(const AppObject& app, const void* payload, Arguments& arguments) {
    const auto& capture = *static_cast<const tl_call_capture_buf*>(payload);
    if (capture.count == 0) return false;
    auto bytes = copy_to_app_buffer(app, capture);
    if (!bytes) return false;

    arguments.add(DebugTapTypeToJava(app.env(), static_cast<int32_t>(capture.tap)));
    arguments.add(std::move(bytes));
    arguments.add_int(static_cast<jint>(capture.count));
    arguments.add(voip_refs.recordingInfos.get(app.env()));
    return true;
}

bool ended_tap(const AppObject& app, const void* payload, Arguments& arguments) {
    const auto& capture = *static_cast<const tl_call_capture_buf*>(payload);
    arguments.add(DebugTapTypeToJava(app.env(), static_cast<int32_t>(capture.tap)));
    arguments.add(voip_refs.recordingInfos.get(app.env()));
    return true;
}

struct EventMethod {
    tl_call_event event;
    const char* name;
    const char* signature = "()V";
    bool (*prepare)(const AppObject&, const void* payload, Arguments&) = nullptr;
    bool logged = true;  ///< not those that keep coming all through a call
};

// The names are the app's, misspellings included.
constexpr EventMethod kEventMethods[] = {
    {TL_CALL_EVENT_OFFER_SENT, "callOfferSent"},
    {TL_CALL_EVENT_OFFER_RECEIVED, "callOfferReceived"},
    {TL_CALL_EVENT_OFFER_ACK_RECEIVED, "callOfferAckedWithRelayInfo"},
    {TL_CALL_EVENT_OFFER_NACK_RECEIVED, "callOfferNacked", "(I)V", nack_code},
    {TL_CALL_EVENT_ACCEPT_FAILED, "callAcceptFailed"},
    {TL_CALL_EVENT_ACCEPT_SENT, "callAcceptSent"},
    {TL_CALL_EVENT_ACCEPT_RECEIVED, "callAcceptReceived"},
    {TL_CALL_EVENT_TERMINATE_RECEIVED, "callTerminateReceived"},
    {TL_CALL_EVENT_REJECT_RECEIVED, "callRejectReceived", "(Ljava/lang/String;)V", reject_reason},
    {TL_CALL_EVENT_AUDIO_STREAM_STARTED, "audioStreamStarted"},
    {TL_CALL_EVENT_P2P_NEGOTIATION_SUCCESS, "p2pNegotiationSuccess"},
    {TL_CALL_EVENT_RELAY_CREATE_SUCCESS, "relayCreateSuccess"},
    {TL_CALL_EVENT_STATE_CHANGED, "callStateChanged",
     "(Lcom/talvoryn/Voip$CallState;Lcom/talvoryn/Voip$CallInfo;)V", state_change},
    {TL_CALL_EVENT_P2P_NEGOTIATION_FAILED, "p2pNegotaitionFailed"},
    {TL_CALL_EVENT_MEDIA_STREAM_ERROR, "mediaStreamError"},
    {TL_CALL_EVENT_AUDIO_INIT_ERROR, "audioInitError"},
    {TL_CALL_EVENT_NO_SAMPLING_RATE, "NoSamplingRatesForAudioRecord"},
    {TL_CALL_EVENT_OFFER_SEND_FAILED, "sendOfferFailed"},
    {TL_CALL_EVENT_HANDLE_OFFER_FAILED, "handleOfferFailed"},
    {TL_CALL_EVENT_ACCEPT_SEND_FAILED, "sendAcceptFailed"},
    {TL_CALL_EVENT_HANDLE_ACCEPT_FAILED, "handleAcceptFailed"},
    {TL_CALL_EVENT_WILL_CREATE_SOUND_PORT, "willCreateSoundPort"},
    {TL_CALL_EVENT_SOUND_PORT_CREATE_FAILED, "soundPortCreateFailed"},
    {TL_CALL_EVENT_TRANSPORT_CAND_SEND_FAILED, "transportCandSendFailed"},
    {TL_CALL_EVENT_P2P_TRANSPORT_CREATE_FAILED, "p2pTransportCreateFailed"},
    {TL_CALL_EVENT_P2P_TRANSPORT_MEDIA_CREATE_FAILED, "p2pTransportMediaCreateFailed"},
    {TL_CALL_EVENT_P2P_TRANSPORT_START_FAILED, "p2pTransportStartFailed"},
    {TL_CALL_EVENT_P2P_TRANSPORT_RESTART_SUCCESS, "p2pTransportRestartSuccess"},
    {TL_CALL_EVENT_MISSING_RELAY_INFO, "missingRelayInfo"},
    {TL_CALL_EVENT_GATHER_HOST_CANDS_FAILED, "errorGatheringHostCandidates"},
    {TL_CALL_EVENT_MEDIA_STREAM_START_ERROR, "mediaStreamStartError"},
    {TL_CALL_EVENT_INCOMPATIBLE_SRTP_KEY_EXCHANGE, "incompatibleSrtpKeyExchange"},
    {TL_CALL_EVENT_RELAY_LATENCY_SEND_FAILED, "relayLatencySendFailed"},
    {TL_CALL_EVENT_RELAY_ELECTION_SEND_FAILED, "relayElectionSendFailed"},
    {TL_CALL_EVENT_CALL_ENDING, "callEnding", "()V", end_of_recording},
    {TL_CALL_EVENT_CAPTURE_BUFFER_FILLED, "callCaptureBufferFilled",
     "(Lcom/talvoryn/Voip$DebugTapType;[BI[Lcom/talvoryn/Voip$RecordingInfo;)V", captured_bytes,
     false},
    {TL_CALL_EVENT_CAPTURE_FINISHED, "callCaptureEnded",
     "(Lcom/talvoryn/Voip$DebugTapType;[Lcom/talvoryn/Voip$RecordingInfo;)V", ended_tap},
    {TL_CALL_EVENT_TIMEOUT_WHEN_RECEIVING_PACKETS, "rxTimeout"},
    {TL_CALL_EVENT_TIMEOUT_WHEN_SENDING_PACKETS, "txTimeout"},
    {TL_CALL_EVENT_RX_TRAFFIC_STARTED, "rxTrafficStarted"},
    {TL_CALL_EVENT_RX_TRAFFIC_STOPPED, "rxTrafficStopped"},
    {TL_CALL_EVENT_RTCP_PACKET_RECEIVED, "rtcpPacketReceived", "()V", nullptr, false},
    {TL_CALL_EVENT_RELAY_BINDS_FAILED, "relayBindsFailed"},
    {TL_CALL_EVENT_SOUND_PORT_CREATED, "soundPortCreated"},
};
static_assert(std::size(kEventMethods) == TL_CALL_EVENT_COUNT - 1);

}  // namespace

void DispatchVoipEvent(tl_call_event event, void* app_object, const void* payload) {
    // The buffer of `startCallRecording` has come back, even if the app's object has just gone.
    if (event == TL_CALL_EVENT_CAPTURE_FINISHED) {
        delete[] static_cast<const tl_call_capture_buf*>(payload)->data;
    }

    const AppObject app(app_object);
    if (!app) return;
    const auto* method = std::ranges::find(kEventMethods, event, &EventMethod::event);
    if (method == std::end(kEventMethods)) {
        tl_log_e_env(app.env(), "unknown event: %d", event);
        return;
    }

    Arguments arguments(app.env());
    if (method->prepare && !method->prepare(app, payload, arguments)) return;
    if (method->logged) {
        tl_log_i_env(app.env(), "voip event id: %d, voip event name: %s, java method name: %s",
                     event, tl_call_event_name(event), method->name);
    }
    if (!app.notify(method->name, method->signature, arguments)) {
        tl_log_e_env(app.env(), "missing event callback method: %s", method->name);
    }
}
