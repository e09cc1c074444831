// What an echo back-end offers the echo front end, and the framework's own two back-ends.
#pragma once

#include <cstdint>

#include "framework/base/pool.h"
#include "framework/base/status.h"

/// Frames are mono and have the size given at creation. A back-end that has `ec_playback` and
/// `ec_capture` lines the two directions up itself, and they may run at the same time; for any
/// other the front end does it, and calls `ec_cancel` on the capture thread. None of the three
/// allocates.
struct ec_operations {
    const char* name;
    /// The state lives in the pool.
    pj_status_t (*ec_create)(pj_pool_t* pool, unsigned clock_rate, unsigned channel_count,
                             unsigned samples_per_frame, unsigned tail_ms, uint32_t options,
                             void** state);
    pj_status_t (*ec_destroy)(void* state);
    void (*ec_reset)(void* state);
    /// Removes the echo of `played` from `captured`, in place.
    pj_status_t (*ec_cancel)(void* state, int16_t* captured, const int16_t* played);
    pj_status_t (*ec_playback)(void* state, const int16_t* played);
    pj_status_t (*ec_capture)(void* state, int16_t* captured);
};

/// "Speex AEC": an adaptive filter, followed by suppression of what it leaves and of noise.
extern const ec_operations speex_aec_op;

/// "Echo suppressor": turns the microphone down while all that it hears could be echo.
extern const ec_operations echo_suppressor_op;
