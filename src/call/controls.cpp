// The commands that change a running call without changing its state.

#include "call/action_log.h"
#include "call/engine.h"
#include "call/log.h"
#include "call/sound_setup.h"
#include "call/stream_start.h"

using namespace tl_call;

namespace {

const char* network_medium_name(tl_call_network_medium medium) {
    switch (medium) {
        case TL_CALL_NETWORK_CELLULAR: return "Cellular";
        case TL_CALL_NETWORK_WIFI: return "Wifi";
        case TL_CALL_NETWORK_NONE: return "None";
    }
    return "Undefined";
}

pjmedia_aud_dev_route device_route(tl_call_audio_route route) {
    switch (route) {
        case TL_CALL_ROUTE_LOUDSPEAKER: return PJMEDIA_AUD_DEV_ROUTE_LOUDSPEAKER;
        case TL_CALL_ROUTE_EARPIECE: return PJMEDIA_AUD_DEV_ROUTE_EARPIECE;
        case TL_CALL_ROUTE_BLUETOOTH: return PJMEDIA_AUD_DEV_ROUTE_BLUETOOTH;
        default: return PJMEDIA_AUD_DEV_ROUTE_DEFAULT;
    }
}

pj_status_t set_device_stopped(const char* action, bool stopped) {
    const ApiCall api{action};
    if (!api) return api.status();
    pjmedia_aud_stream* const device = api.call() ? device_stream_of(*api.call()) : nullptr;
    if (!device) return TL_CALL_ENOAUDIOSTREAM;

    tl_call_record& call = *api.call();
    const pj_status_t status =
        stopped ? pjmedia_aud_stream_stop(device) : pjmedia_aud_stream_start(device);
    if (status == PJ_SUCCESS) {
        call.local_audio_stopped = stopped;
        call.device_stopped = stopped;
        follow_device(call);
        tl_transport_p2p_on_stream_pause(call.p2p_transport, PJMEDIA_DIR_ENCODING, stopped);
    }
    // The peer's estimator would take the gap for congestion.
    if (!stopped && call.stream) pjmedia_stream_send_rtcp_remb_rst(call.stream);
    return status;
}

}  // namespace

pj_status_t tl_call_set_network_medium(tl_call_network_medium medium) {
    if (!engine_is_running()) return TL_CALL_ENOTINITIALIZED;
    CALL_LOG(4, "tl_call_set_network_medium %s", network_medium_name(medium));
    const ApiCall api;
    if (!api) return api.status();
    if (!api.call()) return TL_CALL_ENOTACTIVE;
    api.call()->network_medium = medium;
    return PJ_SUCCESS;
}

pj_status_t set_audio_output(tl_call_audio_route route) {
    const ApiCall api{"ACTION set_audio_output"};
    if (!api) return api.status();
    if (!api.call() || !api.call()->snd_port) return PJ_EINVALIDOP;

    CALL_LOG(4, "Setting audio output to: %d", route);
    pjmedia_aud_stream* const device = device_stream_of(*api.call());
    if (!device) return PJ_EUNKNOWN;
    const pjmedia_aud_dev_route value = device_route(route);
    return pjmedia_aud_stream_set_cap(device, PJMEDIA_AUD_DEV_CAP_OUTPUT_ROUTE, &value);
}

pj_status_t tl_call_set_mute(bool mute) {
    const ApiCall api;
    if (!api) return api.status();
    pjmedia_stream* const stream = api.call() ? api.call()->stream : nullptr;
    if (!stream) return PJ_EINVALIDOP;

    action_log_add(mute ? "ACTION mute call" : "ACTION unmute call");
    api.call()->muted = mute;
    return mute ? pjmedia_stream_mute_encoder(stream) : pjmedia_stream_unmute_encoder(stream);
}

pj_status_t tl_call_stop_audio_stream() {
    return set_device_stopped("ACTION audio stream stop", true);
}

pj_status_t tl_call_start_audio_stream() {
    return set_device_stopped("ACTION audio stream start", false);
}

pj_status_t tl_call_mark_peer_aud_stream_stopped(bool stopped) {
    CALL_LOG(4, "tl_call_mark_peer_aud_stream_stopped %d", stopped);
    const ApiCall api{stopped ? "ACTION mark peer audio stream stopped"
                              : "ACTION mark peer audio stream resume"};
    if (!api) return api.status();
    if (tl_call_get_state() != TL_CALL_STATE_CALL_ACTIVE) return TL_CALL_ENOTACTIVE;

    api.call()->peer_audio_stopped = stopped;
    tl_transport_p2p_on_stream_pause(api.call()->p2p_transport, PJMEDIA_DIR_DECODING, stopped);
    return PJ_SUCCESS;
}
