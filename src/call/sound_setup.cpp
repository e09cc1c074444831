/*
 * Picks a call's clock rate, turns its voice settings into one options word, and builds or tears
 * down the bridge and the sound port as a pair. The rate has to come first:
 * init_device_sample_rate stores clock_rate and samples_per_frame, and create_sound_port gives
 * both to the bridge and to the device, so that their frames match. The call's conf and snd_port
 * change under the conf-mutex, and a non-null conf is the sign that the pair is built.
 */
#include "call/sound_setup.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "call/api_mutex.h"
#include "call/client.h"
#include "call/log.h"
#include "call/voip_params.h"

namespace tl_call {
namespace {

using namespace std::chrono_literals;

constexpr int kMaxDeviceRates = 20;
constexpr int32_t kMaxDeviceRate = 1'000'000;
constexpr unsigned kBridgeSlots = 6;
/// The tail comes from the server, and a canceller's memory and work grow with it.
constexpr int32_t kMaxEchoTailMsec = 1000;
constexpr int kSoundPortAttempts = 3;
constexpr auto kSoundPortRetryPause = 200ms;

// One bad entry fails the whole list instead of being passed over. An empty list passes, and
// choose_clock_rate deals with it.
pj_status_t check_device_rates(std::span<const int32_t> rates) {
    for (int index = 0; const int32_t rate : rates) {
        CALL_LOG(4, "device available rate[%d] = %d", index++, rate);
        if (rate < 1 || rate > kMaxDeviceRate) {
            CALL_LOG(1, "invalid sampling rate");
            return PJ_EBUG;
        }
    }
    return PJ_SUCCESS;
}

// Walks kAudioRates in table order and takes the first rate whose bit is in `caps` and which the
// device lists. Without a provider the bit alone decides. On failure `clock_rate` is left as it
// was.
pj_status_t choose_clock_rate(tl_call_audio_caps caps, unsigned* clock_rate) {
    const tl_call_sample_rates_cb provider = client().get_sample_rates;
    std::array<int32_t, kMaxDeviceRates> room{};
    int count = 0;
    if (provider) {
        const auto barred = bar_commands();
        // Goes in as the room in the array and comes back as the number of rates.
        count = kMaxDeviceRates;
        if (const pj_status_t status = provider(room.data(), &count)) {
            CALL_LOG(4, "failed to get sampling rates");
            return status;
        }
    }
    // The provider's count is clamped before it sizes the span: 25 becomes 20 and -1 becomes 0, so
    // no read leaves the array.
    const auto rates = std::span{room}.first(std::clamp(count, 0, kMaxDeviceRates));
    if (const pj_status_t status = check_device_rates(rates)) return status;

    for (const AudioRate& rate : kAudioRates) {
        if ((caps & rate.cap) && (!provider || std::ranges::count(rates, rate.hz) > 0)) {
            *clock_rate = rate.hz;
            return PJ_SUCCESS;
        }
    }
    // With no provider the list is empty as well, so caps that match nothing in the table end
    // here.
    if (rates.empty()) {
        CALL_LOG(2, "no sampling rates is supported.");
        return PJ_EUNKNOWN;
    }
    CALL_LOG(4, "choose the highest available rate");
    *clock_rate = static_cast<unsigned>(rates.back());
    return PJ_SUCCESS;
}

/// A setting's low byte, or `otherwise` when that is above `highest`.
uint32_t low_byte_within(int32_t setting, uint8_t highest, uint8_t otherwise) {
    // The cast comes before the check, so 258 counts as 2, while -1 turns into 255 and gives
    // `otherwise` for a lower limit.
    const auto value = static_cast<uint8_t>(setting);
    return value <= highest ? value : otherwise;
}

// 0 means no echo canceller: the effect is not set to software, or the algorithm is not one of
// these four. A WebRTC mode above 2 becomes 2, and a mobile routing above 4 becomes 3.
uint64_t echo_canceller_options(const tl_call_aec_params& aec) {
    if (aec.enable != TL_CALL_EFFECT_SOFTWARE) return 0;
    switch (aec.algo) {
        case TL_CALL_AEC_SPEEX: CALL_LOG(4, "Using Speex AEC"); return PJMEDIA_ECHO_SPEEX;
        case TL_CALL_AEC_WEBRTC:
            CALL_LOG(4, "Using WebRTC AEC");
            return pjmedia_echo_options_word(
                PJMEDIA_ECHO_WEBRTC_AEC | low_byte_within(aec.mode, 2, 2)
                                              << PJMEDIA_ECHO_WEBRTC_EC_MODE_SHIFT,
                static_cast<uint16_t>(aec.offset));
        case TL_CALL_AEC_WEBRTC_MOBILE:
            CALL_LOG(4, "Using WebRTC AECM");
            return PJMEDIA_ECHO_WEBRTC_AECM |
                   low_byte_within(aec.aecm_routing, 4, 3) << PJMEDIA_ECHO_WEBRTC_EC_MODE_SHIFT |
                   (aec.aecm_cng ? uint32_t{PJMEDIA_ECHO_WEBRTC_AECM_CNG} : 0);
        case TL_CALL_AEC_SUPPRESSOR:
            CALL_LOG(4, "Using the echo suppressor");
            return PJMEDIA_ECHO_SIMPLE;
        default: return 0;
    }
}

// Values out of range fall to 0 and not to the nearest limit: a target level of 40 gives 0, not
// 31. The limiter needs exactly 1, and the mode keeps its two low bits, so 5 counts as 1.
uint32_t gain_control_options(const tl_call_agc_params& agc) {
    if (agc.enable != TL_CALL_EFFECT_SOFTWARE) return 0;
    CALL_LOG(4, "Using WebRTC AGC");
    return PJMEDIA_ECHO_WEBRTC_AGC |
           low_byte_within(agc.tgt_level, 31, 0) << PJMEDIA_ECHO_WEBRTC_AGC_TARGET_SHIFT |
           low_byte_within(agc.comp_gain, 90, 0) << PJMEDIA_ECHO_WEBRTC_AGC_GAIN_SHIFT |
           (agc.lim_en == 1 ? uint32_t{PJMEDIA_ECHO_WEBRTC_AGC_LIMITER} : 0) |
           (agc.mode & 3U) << PJMEDIA_ECHO_WEBRTC_AGC_MODE_SHIFT;
}

// A mode above 3 falls back to 1.
uint32_t noise_suppression_options(const tl_call_ns_params& ns) {
    if (ns.enable != TL_CALL_EFFECT_SOFTWARE) return 0;
    CALL_LOG(4, "Using WebRTC noise suppression");
    return PJMEDIA_ECHO_WEBRTC_NS | low_byte_within(ns.mode, 3, 1)
                                        << PJMEDIA_ECHO_WEBRTC_NS_POLICY_SHIFT;
}

// The bridge opens no device of its own: build_sound_port joins a separate sound port to its
// master port.
pj_status_t create_bridge(tl_call_record& call) {
    const std::lock_guard lock{call.conf_mutex};
    const pj_status_t status = pjmedia_conf_create(
        call.pool.get(), kBridgeSlots, call.clock_rate, kChannelCount, call.samples_per_frame,
        kBitsPerSample, PJMEDIA_CONF_NO_DEVICE | PJMEDIA_CONF_USE_LINEAR, &call.conf);
    if (status != PJ_SUCCESS) CALL_LOG(1, "conf bridge creation failed: %d", status);
    return status;
}

// Starts from the device's defaults and overwrites what must agree with the bridge: rate,
// channels, frame size and sample width.
pj_status_t make_sound_port_param(const tl_call_record& call, uint64_t echo_options,
                                  pjmedia_snd_port_param* param) {
    pjmedia_snd_port_param_default(param);
    pjmedia_aud_param& device = param->base;
    if (const pj_status_t status =
            pjmedia_aud_dev_default_param(PJMEDIA_AUD_DEFAULT_CAPTURE_DEV, &device)) {
        return status;
    }
    device.dir = PJMEDIA_DIR_CAPTURE_PLAYBACK;
    device.rec_id = device.play_id = PJMEDIA_AUD_DEFAULT_CAPTURE_DEV;
    device.clock_rate = call.clock_rate;
    device.channel_count = kChannelCount;
    device.samples_per_frame = call.samples_per_frame;
    device.bits_per_sample = kBitsPerSample;

    param->ec_options = echo_options;
    if (echo_options == 0) return PJ_SUCCESS;
    // Set for any option at all, so gain control or noise suppression alone also asks for the echo
    // capability.
    device.flags |= PJMEDIA_AUD_DEV_CAP_EC;
    // A tail of 0 or less leaves the flag clear and the default in place; 5000 is cut to 1000.
    if (const int32_t tail = call.voip_params.aec.tail; tail > 0) {
        device.flags |= PJMEDIA_AUD_DEV_CAP_EC_TAIL;
        device.ec_tail_ms = static_cast<unsigned>(std::min(tail, kMaxEchoTailMsec));
    }
    return PJ_SUCCESS;
}

/// Another app may be just letting go of the device, so a failure is tried again.
pj_status_t open_device(tl_call_record& call, uint64_t echo_options) {
    pjmedia_snd_port_param param;
    pj_status_t status = make_sound_port_param(call, echo_options, &param);
    if (status != PJ_SUCCESS) return status;

    // The pause follows every failed attempt, the last one too, so a device that never opens costs
    // at least 600 ms of waiting.
    for (int attempt = 0; attempt < kSoundPortAttempts; ++attempt) {
        pjmedia_snd_port* snd_port = nullptr;
        status = pjmedia_snd_port_create2(call.pool.get(), &param, &snd_port);
        if (status == PJ_SUCCESS) {
            // The hook is handed the call's address, so the call must stay where it is until the
            // port is destroyed.
            pjmedia_snd_port_set_capture_hook(snd_port, capture_on_sound_port_frame, &call);
            // Locked only to store the pointer: opening the device and the pauses between attempts
            // do not hold up other users of the conf-mutex.
            const std::lock_guard lock{call.conf_mutex};
            call.snd_port = snd_port;
            break;
        }
        CALL_LOG(1, "Error creating sound port: %d (attempt: %d)", status, attempt);
        std::this_thread::sleep_for(kSoundPortRetryPause);
    }
    return status;
}

// Bridge first, then device, then the link between them, with an event on each side of opening the
// device. When post_event returns false the work stops with TL_CALL_ENOTACTIVE.
pj_status_t build_sound_port(tl_call_record& call, uint64_t echo_options) {
    const auto undo = [&] {
        const std::lock_guard lock{call.conf_mutex};
        destroy_sound_port_locked(call);
    };
    if (const pj_status_t status = create_bridge(call)) return status;
    if (!post_event(call, TL_CALL_EVENT_WILL_CREATE_SOUND_PORT)) return TL_CALL_ENOTACTIVE;

    if (const pj_status_t status = open_device(call, echo_options)) {
        CALL_LOG(1, "sound port create error: %d", status);
        // Runs before the event, so the call has neither bridge nor sound port when the failure is
        // posted.
        undo();
        post_event(call, TL_CALL_EVENT_SOUND_PORT_CREATE_FAILED);
        return status;
    }
    if (!post_event(call, TL_CALL_EVENT_SOUND_PORT_CREATED)) return TL_CALL_ENOTACTIVE;

    const pj_status_t status =
        pjmedia_snd_port_connect(call.snd_port, pjmedia_conf_get_master_port(call.conf));
    if (status != PJ_SUCCESS) {
        CALL_LOG(1, "sound port connect error: %d", status);
        undo();
    }
    return status;
}

}  // namespace

pj_status_t init_device_sample_rate(tl_call_record& call) {
    const tl_call_audio_caps caps = call.voip_params.audio_caps;
    if (const pj_status_t status = choose_clock_rate(caps, &call.clock_rate)) return status;
    // Multiplying before dividing keeps rates that are no multiple of 1000 exact: 10 ms at 44100
    // Hz is 441 samples, where dividing first would give 440.
    call.samples_per_frame = kPtimeMsec * call.clock_rate / 1000;
    CALL_LOG(
        3,
        "init_device_sample_rate audio_caps %d, default_sampling_rate %u, default_samples_per_frame %u",
        caps, call.clock_rate, call.samples_per_frame);
    return PJ_SUCCESS;
}

// Each helper returns only its own bits, so they can be joined with OR. At any other rate than
// these three, all software processing is off, whatever the settings ask for.
uint64_t echo_options_for(const tl_call_voip_params& params, unsigned clock_rate) {
    if (clock_rate != 8000 && clock_rate != 16000 && clock_rate != 32000) {
        CALL_LOG(3, "do not use software aec/agc/ns, the default sampling rate %u is not supported",
                 clock_rate);
        return 0;
    }
    uint64_t options = echo_canceller_options(params.aec);
    options |= gain_control_options(params.agc);
    options |= noise_suppression_options(params.ns);
    if (params.high_pass) {
        CALL_LOG(4, "Using WebRTC high-pass filtering");
        options |= PJMEDIA_ECHO_WEBRTC_HPF;
    }
    // The software flag is added only beside another option. Alone it would make the result
    // non-zero, and make_sound_port_param would ask for echo cancelling that nobody set.
    return options == 0 ? 0 : options | PJMEDIA_ECHO_USE_SW_ECHO;
}

pj_status_t create_sound_port(tl_call_record& call) {
    // A second call keeps the existing pair, so settings changed since then have no effect on it.
    if (call.conf) return PJ_SUCCESS;
    const uint64_t echo_options = echo_options_for(call.voip_params, call.clock_rate);
    const pj_timestamp start = pj_get_timestamp();
    const pj_status_t status = build_sound_port(call, echo_options);
    // Taken on failure as well, and it includes the pauses between attempts.
    call.snd_port_create_ms = pj_elapsed_msec(start, pj_get_timestamp());
    return status;
}

// The sound port goes first, because its device draws frames from the bridge's master port and
// must not run on after the bridge is gone. Errors are only logged.
void destroy_sound_port_locked(tl_call_record& call) {
    if (call.snd_port) {
        CALL_LOG(4, "Closing sound port");
        if (const pj_status_t status = pjmedia_snd_port_destroy(call.snd_port)) {
            CALL_LOG(1, "Error closing sound port: %d", status);
        }
    }
    if (call.conf) {
        CALL_LOG(4, "Destroying conf bridge");
        if (const pj_status_t status = pjmedia_conf_destroy(call.conf)) {
            CALL_LOG(1, "Error destroying conf bridge: %d", status);
        }
    }
    // Cleared even after an error, so a second call does nothing. The slots are numbers within the
    // destroyed bridge and would mean nothing in the next one.
    call.snd_port = nullptr;
    call.conf = nullptr;
    call.tone_port = nullptr;
    call.stream_slot = call.tone_slot = kNoSlot;
}

pjmedia_aud_stream* device_stream_of(const tl_call_record& call) {
    return call.snd_port ? pjmedia_snd_port_get_snd_stream(call.snd_port) : nullptr;
}

}  // namespace tl_call
