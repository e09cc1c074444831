#include "media/echo.h"

#include <algorithm>
#include <atomic>
#include <span>

#include "framework/base/log.h"
#include "framework/media/delay_buffer.h"
#include "framework/media/echo_backend.h"
#include "framework/media/port.h"
#include "media/echo_webrtc.h"

namespace {

constexpr size_t kPoolBlockSize = 256;
constexpr unsigned kMaxDelayFrames = 9;

/// The played frames that the captured signal has yet to catch up with, as a ring. The playback
/// thread fills it once; from the moment it says so, the ring is the capture thread's.
struct LatencyList {
    std::span<int16_t> samples;
    size_t next;  ///< where the next frame goes, which once the ring is full is the oldest
    std::atomic<bool> full;
};

}  // namespace

struct pjmedia_echo_state {
    pj_pool_t* pool;
    unsigned samples_per_frame;
    const ec_operations* op;
    void* state;

    // Only for a back-end that does not line the two directions up itself.
    pjmedia_delay_buf* delay_buf;
    LatencyList latency;
};

namespace {

const ec_operations& choose_backend(uint32_t options) {
    switch (options & PJMEDIA_ECHO_ALGO_MASK) {
        case PJMEDIA_ECHO_DEFAULT:
        case PJMEDIA_ECHO_WEBRTC_AEC:
        case PJMEDIA_ECHO_WEBRTC_AECM: return echo_webrtc_op;
        case PJMEDIA_ECHO_SPEEX: return speex_aec_op;
        default: return echo_suppressor_op;
    }
}

pj_status_t create_latency_list(pjmedia_echo_state& echo, const pjmedia_audio_format& format,
                                unsigned latency_ms, uint32_t options) {
    const unsigned ptime = format.frame_time_ms();
    const auto mode = options & PJMEDIA_ECHO_USE_SIMPLE_FIFO ? pjmedia_delay_buf::kSimpleFifo
                                                             : pjmedia_delay_buf::kTimeStretching;
    echo.latency.samples =
        echo.pool->make_array<int16_t>(size_t{latency_ms / ptime} * echo.samples_per_frame);
    echo.delay_buf = echo.pool->make<pjmedia_delay_buf>(format.clock_rate, echo.samples_per_frame,
                                                        kMaxDelayFrames * ptime, mode);
    return echo.delay_buf && !echo.latency.samples.empty() ? PJ_SUCCESS : PJ_ENOMEM;
}

void fill_latency_list(pjmedia_echo_state& echo) {
    LatencyList& latency = echo.latency;
    if (latency.next < latency.samples.size()) {
        echo.delay_buf->get(latency.samples.subspan(latency.next, echo.samples_per_frame));
        latency.next += echo.samples_per_frame;
        return;
    }
    latency.next = 0;
    latency.full = true;
    pj_log(5, echo.pool->name(), "Latency bufferring complete");
}

}  // namespace

pj_status_t pjmedia_echo_create2(pj_pool_t* pool, unsigned clock_rate, unsigned channel_count,
                                 unsigned samples_per_frame, unsigned tail_ms, unsigned latency_ms,
                                 uint32_t options, pjmedia_echo_state** echo) {
    const pjmedia_audio_format format{clock_rate, channel_count, samples_per_frame, 16};
    if (!pool || !echo || !format.is_mono_pcm() || format.frame_time_ms() == 0) return PJ_EINVAL;

    PoolPtr own_pool{pj_pool_create(pool->factory(), "ec%p", kPoolBlockSize, kPoolBlockSize)};
    auto* created = own_pool ? own_pool->make<pjmedia_echo_state>() : nullptr;
    if (!created) return PJ_ENOMEM;
    const ec_operations& op = choose_backend(options);
    created->pool = own_pool.get();
    created->samples_per_frame = samples_per_frame;
    created->op = &op;

    pj_log(5, own_pool->name(), "Creating %s", op.name);
    pj_status_t status = op.ec_create(own_pool.get(), clock_rate, channel_count, samples_per_frame,
                                      tail_ms, options, &created->state);
    if (status != PJ_SUCCESS) return status;

    if (op.ec_playback && op.ec_capture) {
        latency_ms = 0;
    } else {
        latency_ms = std::max(latency_ms, format.frame_time_ms());
        status = create_latency_list(*created, format, latency_ms, options);
        if (status != PJ_SUCCESS) return status;
    }

    pj_log(
        4, own_pool->name(),
        "%s created, clock_rate=%d, channel=%d, samples per frame=%d, tail length=%d ms, latency=%d ms",
        op.name, clock_rate, channel_count, samples_per_frame, tail_ms, latency_ms);
    created->pool = own_pool.release();
    *echo = created;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_echo_destroy(pjmedia_echo_state* echo) {
    if (!echo) return PJ_EINVAL;

    echo->op->ec_destroy(echo->state);
    pj_pool_release(echo->pool);
    return PJ_SUCCESS;
}

pj_status_t pjmedia_echo_reset(pjmedia_echo_state* echo) {
    if (!echo) return PJ_EINVAL;

    echo->latency.next = 0;
    echo->latency.full = false;
    if (echo->delay_buf) echo->delay_buf->reset();
    echo->op->ec_reset(echo->state);
    return PJ_SUCCESS;
}

pj_status_t pjmedia_echo_playback(pjmedia_echo_state* echo, const int16_t* played) {
    if (echo->op->ec_playback) return echo->op->ec_playback(echo->state, played);

    echo->delay_buf->put({played, echo->samples_per_frame});
    if (!echo->latency.full) fill_latency_list(*echo);
    return PJ_SUCCESS;
}

pj_status_t pjmedia_echo_capture(pjmedia_echo_state* echo, int16_t* captured) {
    if (echo->op->ec_capture) return echo->op->ec_capture(echo->state, captured);

    LatencyList& latency = echo->latency;
    if (!latency.full) {
        pj_log(5, echo->pool->name(), "Prefetching..");
        return PJ_SUCCESS;
    }

    const auto oldest = latency.samples.subspan(latency.next, echo->samples_per_frame);
    const pj_status_t status = pjmedia_echo_cancel(echo, captured, oldest.data());
    if (!echo->delay_buf->get(oldest)) {
        pj_log(5, echo->pool->name(), "No frame from delay buffer. This will upset EC later");
    }
    latency.next = (latency.next + oldest.size()) % latency.samples.size();
    return status;
}

pj_status_t pjmedia_echo_cancel(pjmedia_echo_state* echo, int16_t* captured,
                                const int16_t* played) {
    return echo->op->ec_cancel(echo->state, captured, played);
}
