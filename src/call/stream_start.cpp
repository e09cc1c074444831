/*
 * Brings up a call's media in a fixed order: SRTP over the peer-to-peer transport, the stream
 * above it, the bridge and sound port, and last the stream's start. start_media waits for a clock
 * rate, then runs start_stream and, on success, on_media_active. A failed step can leave a stream
 * in the call; the next attempt removes it but keeps the SRTP transport. The stream pointer is set
 * and cleared under the stream-mutex, its bridge slot under the conf-mutex.
 */
#include "call/stream_start.h"

#include "call/api_mutex.h"
#include "call/client.h"
#include "call/engine.h"
#include "call/log.h"
#include "call/sound_setup.h"
#include "call/tones.h"
#include "call/voip_params.h"
#include "framework/base/random.h"
#include "media/transport_srtp.h"

namespace tl_call {
namespace {

constexpr char kCryptoSuite[] = "AES_CM_128_HMAC_SHA1_32";
// pjmedia reads -1 as a request for its own default.
constexpr int kJitterBufferDefault = -1;
constexpr int kJitterBufferMaxMsec = 2000;
constexpr unsigned kFullVolume = 100;

// Either failure comes back as PJ_EUNKNOWN, and no event is posted for it, unlike the later steps.
pj_status_t start_srtp(tl_call_record& call) {
    // One that is left from a failed start is kept: destroying it would reset the one beneath.
    if (!call.srtp_transport &&
        pjmedia_transport_srtp_create(media_endpoint(), tl_transport_p2p_base(call.p2p_transport),
                                      nullptr, &call.srtp_transport) != PJ_SUCCESS) {
        CALL_LOG(1, "pjmedia_transport_srtp_create failed");
        return PJ_EUNKNOWN;
    }
    CALL_LOG(4, "transport_srtp_create done, crypto suite: '%s'", kCryptoSuite);

    // Each direction has its own key, so the peer must hold the same two the other way round.
    const pjmedia_srtp_crypto tx{.key = call.keys.local_srtp_key, .name = kCryptoSuite};
    const pjmedia_srtp_crypto rx{.key = call.keys.remote_srtp_key, .name = kCryptoSuite};
    if (const pj_status_t status = pjmedia_transport_srtp_start(call.srtp_transport, &tx, &rx)) {
        CALL_LOG(1, "pjmedia_transport_srtp_start failed: %d", status);
        return PJ_EUNKNOWN;
    }
    CALL_LOG(4, "transport_srtp_start done, crypto suite: '%s'", kCryptoSuite);
    return PJ_SUCCESS;
}

void log_codec_params(const pjmedia_codec_param& codec, unsigned device_rate) {
    CALL_LOG(
        4,
        "Using audio codec params: [PT: %d, clock_rate: %u, sample_rate: %u, channel_count: %u, bps: %u (%u)\n",
        codec.info.pt, codec.info.clock_rate, device_rate, codec.info.channel_cnt,
        codec.info.avg_bps, codec.info.max_bps);
}

// `info` points to `param` and does not contain it, so the caller must keep both until the stream
// is created. One payload type serves both directions.
pj_status_t setup_stream_info(const tl_call_record& call, pjmedia_stream_info* info,
                              pjmedia_codec_param* param) {
    const pjmedia_codec_info codec = codec_for(call.voip_params.audio_caps);
    if (const pj_status_t status = get_default_codec_param(codec, param)) {
        CALL_LOG(1, "codec_mgr_get_default_param error: %d", status);
        return status;
    }
    // Has to follow the defaults, which would otherwise overwrite the call's own options.
    apply_codec_options(call.voip_params, *param);
    *info = {.dir = PJMEDIA_DIR_ENCODING_DECODING,
             .fmt = codec,
             .param = param,
             .tx_pt = static_cast<uint8_t>(codec.pt),
             .rx_pt = static_cast<uint8_t>(codec.pt),
             .ssrc = static_cast<uint32_t>(pj_rand()),
             .jb_init = kJitterBufferDefault,
             .jb_min_pre = kJitterBufferDefault,
             .jb_max_pre = kJitterBufferDefault,
             .jb_max = kJitterBufferMaxMsec};
    // Only for form: the transport knows where the peer is.
    return pj_sockaddr_in_init(&info->rem_addr, "127.0.0.1", 0);
}

// Returns the status it was given, whatever becomes of the event, so callers can report and leave
// in one line.
pj_status_t fail(tl_call_record& call, tl_call_event event, pj_status_t status) {
    post_event(call, event);
    return status;
}

pj_status_t create_stream(tl_call_record& call) {
    pjmedia_stream_info stream_info;
    pjmedia_codec_param param{};
    if (const pj_status_t status = setup_stream_info(call, &stream_info, &param)) {
        CALL_LOG(1, "Error: setup_stream_info: %d", status);
        return status;
    }
    log_codec_params(param, call.clock_rate);

    CALL_LOG(4, "Creating and starting the media stream");
    pjmedia_stream* stream = nullptr;
    if (const pj_status_t status =
            pjmedia_stream_create(media_endpoint(), call.pool.get(), &stream_info,
                                  call.srtp_transport, nullptr, &stream)) {
        CALL_LOG(1, "Error creating stream: %d", status);
        return fail(call, TL_CALL_EVENT_MEDIA_STREAM_ERROR, status);
    }
    const std::lock_guard lock{call.stream_mutex};
    // Applies a mute that was asked for before there was a stream. It comes before the pointer is
    // stored and before the stream starts, so no frame goes out unmuted.
    if (call.muted) pjmedia_stream_mute_encoder(stream);
    call.stream = stream;
    call.rate_state.control = RateControl{call.voip_params.rate_control, param};
    return PJ_SUCCESS;
}

pj_status_t add_stream_port(tl_call_record& call, pjmedia_port* port) {
    const std::lock_guard lock{call.conf_mutex};
    if (const pj_status_t status =
            pjmedia_conf_add_port(call.conf, port, "stream_port", &call.stream_slot)) {
        return status;
    }
    // Source first, then sink: the peer's voice goes to the device, and the microphone to the
    // stream.
    pjmedia_conf_connect_port(call.conf, call.stream_slot, kDeviceSlot);
    pjmedia_conf_connect_port(call.conf, kDeviceSlot, call.stream_slot);
    return PJ_SUCCESS;
}

// A bridge that exists already is used as it is, since create_sound_port then returns at once.
// Trouble with the stream and trouble with the audio device post different events.
pj_status_t connect_to_device(tl_call_record& call) {
    pjmedia_port* port = nullptr;
    if (const pj_status_t status = pjmedia_stream_get_port(call.stream, &port)) {
        CALL_LOG(1, "pjmedia_stream_get_port error");
        return fail(call, TL_CALL_EVENT_MEDIA_STREAM_ERROR, status);
    }
    if (const pj_status_t status = create_sound_port(call)) {
        CALL_LOG(1, "Error creating conf bridge");
        return fail(call, TL_CALL_EVENT_AUDIO_INIT_ERROR, status);
    }
    if (const pj_status_t status = add_stream_port(call, port)) {
        CALL_LOG(1, "Error adding stream port to conf bridge");
        return fail(call, TL_CALL_EVENT_AUDIO_INIT_ERROR, status);
    }
    return PJ_SUCCESS;
}

// Both results are only logged: a device that refuses the volume or the route still carries the
// call.
void turn_up_earpiece(pjmedia_aud_stream* device) {
    constexpr pjmedia_aud_dev_route kRoute = PJMEDIA_AUD_DEV_ROUTE_EARPIECE;
    pj_status_t status =
        pjmedia_aud_stream_set_cap(device, PJMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME_SETTING, &kFullVolume);
    CALL_LOG(4, "Set volume to max, result: %d", status);
    status = pjmedia_aud_stream_set_cap(device, PJMEDIA_AUD_DEV_CAP_OUTPUT_ROUTE, &kRoute);
    CALL_LOG(4, "Setting audio output route to earpiece, result: %d\n", status);
}

// A stream found here comes from an attempt that got past create_stream and then failed. Its port
// leaves the bridge before the stream is destroyed, or the bridge would go on using a dead port.
// The conf-mutex is released before destroy_stream takes the stream-mutex.
void discard_failed_start(tl_call_record& call) {
    if (!call.stream) return;
    {
        const std::lock_guard lock{call.conf_mutex};
        remove_stream_port_locked(call);
    }
    destroy_stream(call);
}

pj_status_t build_stream(tl_call_record& call) {
    CALL_LOG(4, "Starting stream...");
    discard_failed_start(call);
    if (const pj_status_t status = start_srtp(call)) return status;
    if (const pj_status_t status = create_stream(call)) return status;
    if (const pj_status_t status = connect_to_device(call)) return status;
    if (const pj_status_t status = pjmedia_stream_start(call.stream)) {
        CALL_LOG(1, "pjmedia_stream_start error");
        return fail(call, TL_CALL_EVENT_MEDIA_STREAM_START_ERROR, status);
    }
    // The client stopped the device while the call rang: decoding waits for it.
    if (call.device_stopped) follow_device(call);
    if (!post_event(call, TL_CALL_EVENT_AUDIO_STREAM_STARTED)) return TL_CALL_ENOTACTIVE;

    CALL_LOG(4, "Stream started");
    // Set only after every step has succeeded, so after a failure start_stream builds again.
    call.stream_started = true;
    if (pjmedia_aud_stream* device = device_stream_of(call)) turn_up_earpiece(device);
    return PJ_SUCCESS;
}

}  // namespace

// A stream that runs already counts as success, but one still being built gives PJ_EBUSY, so
// start_media does not mark the call active too early.
pj_status_t start_stream(tl_call_record& call) {
    if (call.ending) return TL_CALL_ENOTACTIVE;
    if (call.stream_starting) {
        CALL_LOG(4, "Stream already being started, doing nothing");
        return PJ_EBUSY;
    }
    pj_status_t status = PJ_SUCCESS;
    if (call.stream_started) {
        CALL_LOG(4, "Stream already started, doing nothing");
    } else {
        // Covers the whole of build_stream with its early returns, and the events that it posts on
        // the way.
        const ScopedValue starting{call.stream_starting, true};
        status = build_stream(call);
    }
    CALL_LOG(4, "start_stream end");
    return status;
}

// Needs a stream, so it follows a successful start_stream. The first check makes a repeated call
// do nothing.
void on_media_active(tl_call_record& call) {
    if (call.ending || call.state == TL_CALL_STATE_CALL_ACTIVE) return;
    stop_tones(call);
    {
        const std::lock_guard lock{call.stream_mutex};
        // The call's figures count from here and leave out the setup. The reset and the rate
        // control's start share one lock, so no other holder sees one without the other.
        pjmedia_stream_reset_stat(call.stream);
        rate_control_init_locked(call);
    }
    set_call_state(call, TL_CALL_STATE_CALL_ACTIVE);
    CALL_LOG(4, "Call is now active, total setup time: %.3f secs\n",
             call.t_start.msec_until(call.t_active) / 1000.0);
}

void start_media(tl_call_record& call) {
    // A caller's device rate comes with the server's answer, which the callee's may overtake. The
    // stream waits for it: that answer starts the media itself.
    if (call.clock_rate == 0) return;
    if (start_stream(call) == PJ_SUCCESS) on_media_active(call);
}

pjmedia_dir running_directions(const tl_call_record& call) {
    return call.device_stopped ? PJMEDIA_DIR_ENCODING : PJMEDIA_DIR_ENCODING_DECODING;
}

// Only decoding follows the device; encoding is left alone. Without a stream there is nothing to
// do yet, and build_stream calls this again once it has one.
void follow_device(tl_call_record& call) {
    if (!call.stream) return;
    if (call.device_stopped) {
        pjmedia_stream_pause(call.stream, PJMEDIA_DIR_DECODING);
    } else {
        pjmedia_stream_resume(call.stream, PJMEDIA_DIR_DECODING);
    }
}

// The caller holds the conf-mutex. The slot is cleared even when the removal fails, so a second
// call does not remove the port twice.
void remove_stream_port_locked(tl_call_record& call) {
    if (!call.conf) return;
    CALL_LOG(4, "Removing stream port");
    if (call.stream_slot == kNoSlot) return;
    if (const pj_status_t status = pjmedia_conf_remove_port(call.conf, call.stream_slot)) {
        CALL_LOG(1, "Error removing stream port: %d", status);
    }
    call.stream_slot = kNoSlot;
}

// Take the stream's port off the bridge first, as discard_failed_start does. A second call finds
// no stream and returns.
void destroy_stream(tl_call_record& call) {
    const std::lock_guard lock{call.stream_mutex};
    if (!call.stream) return;
    CALL_LOG(4, "Pausing media stream");
    pjmedia_stream_pause(call.stream, PJMEDIA_DIR_ENCODING_DECODING);
    CALL_LOG(4, "Destroying media stream");
    // The pointer is cleared before the destruction begins, and all under the lock, so whoever
    // takes the stream-mutex next finds null and not a dead stream.
    pjmedia_stream_destroy(std::exchange(call.stream, nullptr));
}

}  // namespace tl_call
