#include "media/sound_port.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "framework/base/log.h"
#include "framework/media/clock_source.h"
#include "framework/media/errors.h"
#include "media/echo.h"

namespace {

constexpr char kSender[] = "sound_port";
constexpr unsigned kDefaultEchoTailMs = 128;
constexpr unsigned kEchoSuspendSeconds = 5;

}  // namespace

struct pjmedia_snd_port {
    // The controlling thread's. The callbacks read only what is fixed before the device starts.
    pjmedia_aud_param aud_param;
    unsigned aud_caps;  ///< of the capture device
    pjmedia_aud_stream* aud_stream;
    uint32_t options;
    uint64_t prm_ec_options;
    uint64_t ec_options;  ///< with `ec_tail_len`, what the echo front end was last asked to be
    unsigned ec_tail_len;
    unsigned ec_suspend_limit;  ///< frames

    /// Each is held throughout its direction's callback, and guards the fields after it.
    std::mutex capture_mutex;
    pjmedia_clock_src cap_clocksrc;
    pjmedia_snd_port_capture_hook capture_hook;
    void* capture_hook_user_data;

    std::mutex play_mutex;
    pjmedia_clock_src play_clocksrc;
    unsigned ec_suspend_count;

    // Read under either mutex, written under both.
    pjmedia_port* port;
    pjmedia_echo_state* ec_state;

    std::atomic<bool> ec_suspended;  ///< written under `play_mutex`
};

namespace {

/// Keeps both callbacks out. It never holds one mutex while it waits for the other.
[[nodiscard]] auto lock_callbacks(pjmedia_snd_port& snd_port) {
    return std::scoped_lock{snd_port.capture_mutex, snd_port.play_mutex};
}

bool echo_takes_locked(const pjmedia_snd_port& snd_port, const pjmedia_frame& frame) {
    return snd_port.ec_state && frame.samples().size() == snd_port.aud_param.samples_per_frame;
}

/// Gives the echo front end its reference, unless there has long been nothing to cause an echo.
void feed_echo_locked(pjmedia_snd_port& snd_port, const int16_t* played, bool is_audio) {
    if (is_audio) {
        if (snd_port.ec_suspended.exchange(false)) pj_log(4, kSender, "EC activated");
        snd_port.ec_suspend_count = 0;
    } else if (snd_port.ec_suspended) {
        return;
    } else if (++snd_port.ec_suspend_count > snd_port.ec_suspend_limit) {
        snd_port.ec_suspended = true;
        pj_log(4, kSender, "EC suspended because of inactivity");
    }
    pjmedia_echo_playback(snd_port.ec_state, played);
}

pj_status_t play_cb(void* user_data, pjmedia_frame* frame) {
    auto& snd_port = *static_cast<pjmedia_snd_port*>(user_data);
    const std::scoped_lock lock{snd_port.play_mutex};
    pjmedia_clock_src_update(&snd_port.play_clocksrc, frame->timestamp);

    const bool is_audio =
        pjmedia_port_read_audio(snd_port.port, frame->samples(), frame->timestamp);
    frame->type = PJMEDIA_FRAME_TYPE_AUDIO;
    if (echo_takes_locked(snd_port, *frame)) {
        feed_echo_locked(snd_port, frame->samples().data(), is_audio);
    }
    return PJ_SUCCESS;
}

pj_status_t rec_cb(void* user_data, pjmedia_frame* frame) {
    auto& snd_port = *static_cast<pjmedia_snd_port*>(user_data);
    const std::scoped_lock lock{snd_port.capture_mutex};
    pjmedia_clock_src_update(&snd_port.cap_clocksrc, frame->timestamp);
    if (!snd_port.port) return PJ_SUCCESS;

    int16_t* samples = frame->samples().data();
    if (snd_port.capture_hook) {
        snd_port.capture_hook(samples, frame->size, snd_port.capture_hook_user_data);
    }
    if (echo_takes_locked(snd_port, *frame) && !snd_port.ec_suspended) {
        pjmedia_echo_capture(snd_port.ec_state, samples);
    }
    pjmedia_port_put_frame(snd_port.port, frame);
    return PJ_SUCCESS;
}

pj_status_t play_cb_ext(void* user_data, pjmedia_frame* frame) {
    auto& snd_port = *static_cast<pjmedia_snd_port*>(user_data);
    const std::scoped_lock lock{snd_port.play_mutex};
    if (!snd_port.port || pjmedia_port_get_frame(snd_port.port, frame) != PJ_SUCCESS) {
        frame->type = PJMEDIA_FRAME_TYPE_NONE;
        frame->size = 0;
    }
    return PJ_SUCCESS;
}

pj_status_t rec_cb_ext(void* user_data, pjmedia_frame* frame) {
    auto& snd_port = *static_cast<pjmedia_snd_port*>(user_data);
    const std::scoped_lock lock{snd_port.capture_mutex};
    if (snd_port.port) pjmedia_port_put_frame(snd_port.port, frame);
    return PJ_SUCCESS;
}

bool device_cancels_echo(const pjmedia_snd_port& snd_port) {
    return (snd_port.aud_caps & PJMEDIA_AUD_DEV_CAP_EC) &&
           !(snd_port.prm_ec_options & PJMEDIA_ECHO_USE_SW_ECHO);
}

void replace_echo(pjmedia_snd_port& snd_port, pjmedia_echo_state* echo) {
    {
        const auto lock = lock_callbacks(snd_port);
        std::swap(snd_port.ec_state, echo);
        snd_port.ec_suspended = false;
        snd_port.ec_suspend_count = 0;
    }
    if (echo) pjmedia_echo_destroy(echo);
}

pj_status_t set_device_echo(pjmedia_snd_port& snd_port, unsigned tail_ms) {
    pjmedia_aud_stream* stream = snd_port.aud_stream;
    bool enabled = false;
    pj_status_t status = pjmedia_aud_stream_get_cap(stream, PJMEDIA_AUD_DEV_CAP_EC, &enabled);
    const bool wanted = tail_ms != 0;
    if (status == PJ_SUCCESS && enabled != wanted) {
        status = pjmedia_aud_stream_set_cap(stream, PJMEDIA_AUD_DEV_CAP_EC, &wanted);
    }
    if (status != PJ_SUCCESS || !wanted) return status;

    if (!(snd_port.aud_caps & PJMEDIA_AUD_DEV_CAP_EC_TAIL)) return PJMEDIA_EAUD_INVCAP;
    return pjmedia_aud_stream_set_cap(stream, PJMEDIA_AUD_DEV_CAP_EC_TAIL, &tail_ms);
}

pj_status_t set_software_echo(pjmedia_snd_port& snd_port, pj_pool_t* pool, unsigned tail_ms,
                              uint64_t ec_options) {
    const uint32_t option_bits = pjmedia_echo_option_bits(ec_options);
    const unsigned latency_ms = pjmedia_echo_latency_ms(ec_options);
    if (tail_ms == snd_port.ec_tail_len &&
        option_bits == pjmedia_echo_option_bits(snd_port.ec_options) &&
        latency_ms == pjmedia_echo_latency_ms(snd_port.ec_options)) {
        pj_log(5, kSender, "pjmedia_snd_port_set_ec() ignored, no change in settings");
        return PJ_SUCCESS;
    }

    pjmedia_aud_param device{};
    pj_status_t status = pjmedia_aud_stream_get_param(snd_port.aud_stream, &device);
    if (status != PJ_SUCCESS) return status;
    if (device.ext_fmt != PJMEDIA_FORMAT_L16) return PJ_EINVALIDOP;

    pjmedia_echo_state* echo = nullptr;
    if (tail_ms != 0) {
        const pjmedia_aud_param& param = snd_port.aud_param;
        status =
            pjmedia_echo_create2(pool, param.clock_rate, param.channel_count,
                                 param.samples_per_frame, tail_ms, latency_ms, option_bits, &echo);
    } else {
        pj_log(4, kSender, "Echo canceller is now disabled in the sound port");
    }
    replace_echo(snd_port, echo);
    snd_port.ec_tail_len = tail_ms;
    snd_port.ec_options = ec_options;
    return status;
}

pj_status_t read_capture_caps(pjmedia_snd_port& snd_port) {
    if (!(snd_port.aud_param.dir & PJMEDIA_DIR_CAPTURE)) return PJ_SUCCESS;

    pjmedia_aud_dev_info info{};
    const pj_status_t status = pjmedia_aud_dev_get_info(snd_port.aud_param.rec_id, &info);
    snd_port.aud_caps = info.caps;
    return status;
}

pj_status_t open_stream(pjmedia_snd_port& snd_port, bool software_echo) {
    pjmedia_aud_param param = snd_port.aud_param;
    if (software_echo) param.flags &= ~(PJMEDIA_AUD_DEV_CAP_EC | PJMEDIA_AUD_DEV_CAP_EC_TAIL);

    pj_log(4, kSender, "Creating audio stream");
    const bool pcm = param.ext_fmt == PJMEDIA_FORMAT_L16;
    pjmedia_aud_stream* stream = nullptr;
    const pj_status_t status = pjmedia_aud_stream_create(
        &param, pcm ? rec_cb : rec_cb_ext, pcm ? play_cb : play_cb_ext, &snd_port, &stream);
    if (status == PJ_SUCCESS) snd_port.aud_stream = stream;
    return status;
}

pj_status_t start_software_echo(pjmedia_snd_port& snd_port, pj_pool_t* pool) {
    pjmedia_aud_param& param = snd_port.aud_param;
    if (!(param.flags & PJMEDIA_AUD_DEV_CAP_EC_TAIL)) {
        param.flags |= PJMEDIA_AUD_DEV_CAP_EC_TAIL;
        param.ec_tail_ms = kDefaultEchoTailMs;
        pj_log(4, kSender, "AEC tail is set to default %u ms", param.ec_tail_ms);
    }
    const pj_status_t status =
        pjmedia_snd_port_set_ec(&snd_port, pool, param.ec_tail_ms, snd_port.prm_ec_options);
    if (status == PJ_SUCCESS) pj_log(4, kSender, "Software EC created");
    return status;
}

pj_status_t start_sound_device(pjmedia_snd_port& snd_port, pj_pool_t* pool) {
    const pjmedia_aud_param& param = snd_port.aud_param;
    if (param.dir < PJMEDIA_DIR_CAPTURE || param.dir > PJMEDIA_DIR_CAPTURE_PLAYBACK) return PJ_EBUG;
    if (const pj_status_t status = read_capture_caps(snd_port)) return status;

    const bool software_echo =
        (param.flags & PJMEDIA_AUD_DEV_CAP_EC) && !device_cancels_echo(snd_port);
    if (const pj_status_t status = open_stream(snd_port, software_echo)) return status;

    snd_port.ec_suspend_limit = param.clock_rate / param.samples_per_frame * kEchoSuspendSeconds;
    if (software_echo && param.ext_fmt == PJMEDIA_FORMAT_L16) {
        if (const pj_status_t status = start_software_echo(snd_port, pool)) return status;
    }

    pj_log(4, kSender, "Starting audio stream");
    if (!(snd_port.options & PJMEDIA_SND_PORT_NO_AUTO_START)) {
        if (const pj_status_t status = pjmedia_aud_stream_start(snd_port.aud_stream)) return status;
    }
    pj_log(4, kSender, "Audio stream started");
    return PJ_SUCCESS;
}

pj_status_t create_with_defaults(pj_pool_t* pool, pjmedia_dir dir, int rec_id, int play_id,
                                 const pjmedia_audio_format& format, unsigned options,
                                 pjmedia_snd_port** snd_port) {
    pjmedia_snd_port_param param{.options = options};
    pjmedia_aud_param& base = param.base;
    const int device = dir & PJMEDIA_DIR_CAPTURE ? rec_id : play_id;
    if (const pj_status_t status = pjmedia_aud_dev_default_param(device, &base)) return status;

    base.dir = dir;
    base.rec_id = rec_id;
    base.play_id = play_id;
    base.clock_rate = format.clock_rate;
    base.channel_count = format.channel_count;
    base.samples_per_frame = format.samples_per_frame;
    base.bits_per_sample = format.bits_per_sample;
    return pjmedia_snd_port_create2(pool, &param, snd_port);
}

}  // namespace

void pjmedia_snd_port_param_default(pjmedia_snd_port_param* param) {
    *param = {};
}

pj_status_t pjmedia_snd_port_create2(pj_pool_t* pool, const pjmedia_snd_port_param* param,
                                     pjmedia_snd_port** snd_port) {
    if (!pool || !param || !snd_port) return PJ_EINVAL;
    const pjmedia_aud_param& base = param->base;
    if (base.clock_rate == 0 || base.channel_count == 0 || base.samples_per_frame == 0) {
        return PJ_EINVAL;
    }

    auto* created = pool->make<pjmedia_snd_port>();
    if (!created) return PJ_ENOMEM;
    created->aud_param = base;
    created->options = param->options;
    created->prm_ec_options = param->ec_options;
    const pjmedia_audio_format format{base.clock_rate, base.channel_count, base.samples_per_frame};
    created->cap_clocksrc = {PJMEDIA_TYPE_AUDIO, base.clock_rate, format.frame_time_ms() * 1000};
    created->play_clocksrc = created->cap_clocksrc;

    if (const pj_status_t status = start_sound_device(*created, pool)) {
        pjmedia_snd_port_destroy(created);
        return status;
    }
    *snd_port = created;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_snd_port_create(pj_pool_t* pool, int rec_id, int play_id, unsigned clock_rate,
                                    unsigned channel_count, unsigned samples_per_frame,
                                    unsigned bits_per_sample, unsigned options,
                                    pjmedia_snd_port** snd_port) {
    return create_with_defaults(pool, PJMEDIA_DIR_CAPTURE_PLAYBACK, rec_id, play_id,
                                {clock_rate, channel_count, samples_per_frame, bits_per_sample},
                                options, snd_port);
}

pj_status_t pjmedia_snd_port_create_player(pj_pool_t* pool, int play_id, unsigned clock_rate,
                                           unsigned channel_count, unsigned samples_per_frame,
                                           unsigned bits_per_sample, unsigned options,
                                           pjmedia_snd_port** snd_port) {
    return create_with_defaults(
        pool, PJMEDIA_DIR_PLAYBACK, PJMEDIA_AUD_DEFAULT_CAPTURE_DEV, play_id,
        {clock_rate, channel_count, samples_per_frame, bits_per_sample}, options, snd_port);
}

pj_status_t pjmedia_snd_port_destroy(pjmedia_snd_port* snd_port) {
    if (!snd_port) return PJ_EINVAL;

    if (pjmedia_aud_stream* stream = std::exchange(snd_port->aud_stream, nullptr)) {
        pjmedia_aud_stream_stop(stream);
        pjmedia_aud_stream_destroy(stream);
    }
    replace_echo(*snd_port, nullptr);
    return PJ_SUCCESS;
}

pjmedia_aud_stream* pjmedia_snd_port_get_snd_stream(pjmedia_snd_port* snd_port) {
    return snd_port ? snd_port->aud_stream : nullptr;
}

pj_status_t pjmedia_snd_port_set_ec(pjmedia_snd_port* snd_port, pj_pool_t* pool, unsigned tail_ms,
                                    uint64_t ec_options) {
    if (!snd_port || snd_port->aud_param.dir != PJMEDIA_DIR_CAPTURE_PLAYBACK) return PJ_EINVALIDOP;
    if (!pool) return PJ_EINVAL;

    if (device_cancels_echo(*snd_port)) return set_device_echo(*snd_port, tail_ms);
    return set_software_echo(*snd_port, pool, tail_ms, ec_options);
}

pj_status_t pjmedia_snd_port_connect(pjmedia_snd_port* snd_port, pjmedia_port* port) {
    if (!snd_port || !port) return PJ_EINVAL;

    const pjmedia_audio_format& format = port->info.fmt;
    const pjmedia_aud_param& device = snd_port->aud_param;
    if (format.clock_rate != device.clock_rate) return PJMEDIA_ENCCLOCKRATE;
    if (format.samples_per_frame != device.samples_per_frame) return PJMEDIA_ENCSAMPLESPFRAME;
    if (format.channel_count != device.channel_count) return PJMEDIA_ENCCHANNEL;
    if (format.bits_per_sample != device.bits_per_sample) return PJMEDIA_ENCBITS;

    const auto lock = lock_callbacks(*snd_port);
    snd_port->port = port;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_snd_port_disconnect(pjmedia_snd_port* snd_port) {
    if (!snd_port) return PJ_EINVAL;

    const auto lock = lock_callbacks(*snd_port);
    snd_port->port = nullptr;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_snd_port_set_capture_hook(pjmedia_snd_port* snd_port,
                                              pjmedia_snd_port_capture_hook hook, void* user_data) {
    if (!snd_port) return PJ_EINVAL;

    const std::scoped_lock lock{snd_port->capture_mutex};
    snd_port->capture_hook = hook;
    snd_port->capture_hook_user_data = user_data;
    return PJ_SUCCESS;
}
