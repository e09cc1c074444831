/*
 * Presents the audio manager to pjmedia as a sound device factory with a single device. The
 * framework reaches the code through two tables of function pointers: the factory's creates a
 * stream, and the stream's starts, stops and destroys it. Each stream holds its own manager, whose
 * play and record callbacks wrap a buffer of samples as a timed frame and pass it to the
 * framework's callbacks. Errors come back as status codes, and volume requests are refused.
 */
#include "audio/tl_audio_dev.h"

#include <memory>
#include <optional>

#include "audio/audio_manager.h"
#include "framework/base/log.h"
#include "framework/media/audio_device.h"
#include "framework/media/errors.h"

namespace {

constexpr const char* kSender = "tl_audio_dev";

constexpr unsigned kChannelCount = 1;
constexpr unsigned kBitsPerSample = 16;
// Both latencies only fill in the default parameters. Creating a stream passes neither to the
// manager.
constexpr unsigned kInputLatencyMs = 100;
constexpr unsigned kOutputLatencyMs = 140;

// The back-ends tell only that they failed, and log why.
constexpr pj_status_t kBackEndFailure = -1;

struct tl_audio_factory : pjmedia_aud_dev_factory {};

// The framework holds only a pointer to the base, which `own` casts back. `make_unique` zeroes the
// plain members, so both timestamps begin at 0.
struct tl_audio_stream : pjmedia_aud_stream {
    pjmedia_aud_param param;
    uint64_t record_timestamp;  // in samples; only the capture thread touches it
    uint64_t play_timestamp;    // in samples; only the playback thread touches it
    // Optional because its callbacks capture the stream's address, so the stream has to exist
    // first. As the last member it is destroyed first, while the parameters and timestamps that
    // those callbacks use are still there.
    std::optional<tl_audio::AudioManager> manager;
};

tl_audio_stream* own(pjmedia_aud_stream* stream) {
    return static_cast<tl_audio_stream*>(stream);
}

// Gives a back-end's buffer to the framework as a frame. Time moves on only if it is taken.
bool pass_frame(int16_t* samples, int32_t count, void* user_data, pjmedia_aud_play_cb callback,
                const pjmedia_aud_param& param, uint64_t& timestamp) {
    // The size is in bytes: 160 samples make 320. The timestamp is that of the frame's first
    // sample.
    pjmedia_frame frame{.type = PJMEDIA_FRAME_TYPE_AUDIO,
                        .buf = samples,
                        .size = count * sizeof *samples,
                        .timestamp = timestamp};
    if (callback(user_data, &frame) != PJ_SUCCESS) return false;
    // Creation admits only one channel, so the divisor is 1. With 160 samples per frame the frames
    // are stamped 0, 160, 320; after a refusal the next frame repeats the stamp.
    timestamp += param.samples_per_frame / param.channel_count;
    return true;
}

// Returns how many samples there are to play: a whole frame, or 0 if the framework refused to fill
// it.
int32_t tl_audio_stream_on_play(int16_t* samples, int32_t count, void* user_data,
                                pjmedia_aud_play_cb play_cb, tl_audio_stream* stream) {
    const bool filled =
        pass_frame(samples, count, user_data, play_cb, stream->param, stream->play_timestamp);
    return filled ? static_cast<int32_t>(stream->param.samples_per_frame) : 0;
}

// The result is dropped, since a recording has nobody to report it to: a refused frame is simply
// lost.
void tl_audio_stream_on_record(int16_t* samples, int32_t count, void* user_data,
                               pjmedia_aud_rec_cb rec_cb, tl_audio_stream* stream) {
    pass_frame(samples, count, user_data, rec_cb, stream->param, stream->record_timestamp);
}

pj_status_t tl_audio_stream_get_param(pjmedia_aud_stream* stream, pjmedia_aud_param* param) {
    if (!stream || !param) return PJ_EINVAL;
    *param = own(stream)->param;
    return PJ_SUCCESS;
}

pj_status_t tl_audio_stream_get_cap(pjmedia_aud_stream* stream, pjmedia_aud_dev_cap cap,
                                    void* value) {
    if (!stream || !value) return PJ_EINVAL;
    // Volume is refused like any other capability, with `value` left unwritten; it only gets a log
    // line as well.
    if (cap == PJMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME_SETTING) {
        pj_log(4, kSender, "Would get audio volume");
    }
    return PJMEDIA_EAUD_INVCAP;
}

// The volume and the output route are the app's business.
pj_status_t tl_audio_stream_set_cap(pjmedia_aud_stream* stream, pjmedia_aud_dev_cap,
                                    const void* value) {
    return stream && value ? PJMEDIA_EAUD_INVCAP : PJ_EINVAL;
}

pj_status_t tl_audio_stream_start(pjmedia_aud_stream* stream) {
    return own(stream)->manager->start() ? PJ_SUCCESS : kBackEndFailure;
}

pj_status_t tl_audio_stream_stop(pjmedia_aud_stream* stream) {
    return own(stream)->manager->stop() ? PJ_SUCCESS : kBackEndFailure;
}

pj_status_t tl_audio_stream_destroy(pjmedia_aud_stream* stream) {
    // Has to go through the derived type, as the base is a plain C struct without a virtual
    // destructor. This destroys the manager too.
    delete own(stream);
    return PJ_SUCCESS;
}

constexpr pjmedia_aud_stream_op kStreamOperations = {
    .get_param = tl_audio_stream_get_param,
    .get_cap = tl_audio_stream_get_cap,
    .set_cap = tl_audio_stream_set_cap,
    .start = tl_audio_stream_start,
    .stop = tl_audio_stream_stop,
    .destroy = tl_audio_stream_destroy,
};

pj_status_t tl_audio_dev_init(pjmedia_aud_dev_factory*) {
    pj_log(4, kSender, "TL Audio sound library initialized");
    return PJ_SUCCESS;
}

// Frees what `tl_audio_dev_factory` allocated, so the factory pointer is dead after this call.
pj_status_t tl_audio_dev_deinit(pjmedia_aud_dev_factory* factory) {
    delete static_cast<tl_audio_factory*>(factory);
    return PJ_SUCCESS;
}

unsigned tl_audio_dev_get_dev_count(pjmedia_aud_dev_factory*) {
    return 1;
}

pj_status_t tl_audio_dev_get_dev_info(pjmedia_aud_dev_factory*, unsigned,
                                      pjmedia_aud_dev_info* info) {
    *info = pjmedia_aud_dev_info{"TL Audio"};
    info->input_count = kChannelCount;
    info->output_count = kChannelCount;
    info->default_samples_per_sec = tl_audio::kDefaultSampleRate;
    info->caps = PJMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME_SETTING;
    return PJ_SUCCESS;
}

pj_status_t tl_audio_dev_default_param(pjmedia_aud_dev_factory*, unsigned index,
                                       pjmedia_aud_param* param) {
    pj_log(4, kSender, "Setting values for default param");
    *param = {
        .dir = PJMEDIA_DIR_CAPTURE_PLAYBACK,
        .rec_id = static_cast<pjmedia_aud_dev_index>(index),
        .play_id = static_cast<pjmedia_aud_dev_index>(index),
        .clock_rate = tl_audio::kDefaultSampleRate,
        .channel_count = kChannelCount,
        .samples_per_frame = tl_audio::samples_per_buffer(tl_audio::kDefaultSampleRate),
        .bits_per_sample = kBitsPerSample,
        .input_latency_ms = kInputLatencyMs,
        .output_latency_ms = kOutputLatencyMs,
    };
    return PJ_SUCCESS;
}

// A stream always captures and plays, whatever direction is asked for.
pj_status_t tl_audio_dev_create_stream(pjmedia_aud_dev_factory*, pjmedia_aud_param* param,
                                       pjmedia_aud_rec_cb rec_cb, pjmedia_aud_play_cb play_cb,
                                       void* user_data, pjmedia_aud_stream** created) {
    if (!param || param->channel_count != kChannelCount ||
        param->bits_per_sample != kBitsPerSample || !rec_cb || !play_cb || !created) {
        return PJ_EINVAL;
    }
    pj_log(4, kSender, "Creating TL Audio stream");
    // Until `release` below, an early return frees the stream together with its manager.
    auto stream = std::make_unique<tl_audio_stream>();
    stream->param = *param;

    pj_log(4, kSender, "Creating TL Audio Manager");
    // The callback pointers and `user_data` are captured by value, as they must outlive this call.
    // `self` stays valid after `release`, which gives up ownership without moving the stream.
    stream->manager.emplace(
        [=, self = stream.get()](int16_t* samples, int32_t count) {
            return tl_audio_stream_on_play(samples, count, user_data, play_cb, self);
        },
        [=, self = stream.get()](int16_t* samples, int32_t count) {
            tl_audio_stream_on_record(samples, count, user_data, rec_cb, self);
        },
        param->clock_rate, param->samples_per_frame);
    pj_log(4, kSender, "TL Audio Manager Created, sample rate: %d",
           static_cast<int>(param->clock_rate));

    if (!stream->manager->init()) {
        pj_log(2, kSender, "Failed to initialize audio manager");
        return kBackEndFailure;
    }
    pj_log(4, kSender, "TL Audio Manager Initialized");
    // Only an initialized stream gets its operations and reaches the caller, so start and stop can
    // use the manager without checking for it. From here the framework owns the stream, until it
    // calls `destroy`.
    stream->op = &kStreamOperations;
    *created = stream.release();
    return PJ_SUCCESS;
}

pj_status_t tl_audio_dev_refresh(pjmedia_aud_dev_factory*) {
    return PJ_SUCCESS;
}

constexpr pjmedia_aud_dev_factory_op kFactoryOperations = {
    .init = tl_audio_dev_init,
    .destroy = tl_audio_dev_deinit,
    .get_dev_count = tl_audio_dev_get_dev_count,
    .get_dev_info = tl_audio_dev_get_dev_info,
    .default_param = tl_audio_dev_default_param,
    .create_stream = tl_audio_dev_create_stream,
    .refresh = tl_audio_dev_refresh,
};

}  // namespace

pjmedia_aud_dev_factory* tl_audio_dev_factory(pj_pool_factory*) {
    // Allocated with `new` and not from the framework's pool, to match the `delete` in
    // `tl_audio_dev_deinit`.
    return new tl_audio_factory{{.op = &kFactoryOperations}};
}
