// The echo front end: chooses an echo back-end from the option bits, and lines each captured frame
// up with the frame that was played the echo latency earlier.
//
// `pjmedia_echo_playback` belongs to the playback thread and `pjmedia_echo_capture` to the capture
// thread; they may run at the same time, and allocate nothing. The other functions are called while
// neither runs. All frames have the size given at creation.
#pragma once

#include <cstdint>

#include "framework/base/pool.h"
#include "framework/base/status.h"
#include "media/echo_options.h"

struct pjmedia_echo_state;

/// Takes its memory from a pool of its own, made by the factory of `pool`.
pj_status_t pjmedia_echo_create2(pj_pool_t* pool, unsigned clock_rate, unsigned channel_count,
                                 unsigned samples_per_frame, unsigned tail_ms, unsigned latency_ms,
                                 uint32_t options, pjmedia_echo_state** echo);
pj_status_t pjmedia_echo_destroy(pjmedia_echo_state* echo);

/// Forgets the played frames and all that the back-end has learnt.
pj_status_t pjmedia_echo_reset(pjmedia_echo_state* echo);

pj_status_t pjmedia_echo_playback(pjmedia_echo_state* echo, const int16_t* played);

/// Processes the frame in place. Until the echo latency has been played, it stays as it is.
pj_status_t pjmedia_echo_capture(pjmedia_echo_state* echo, int16_t* captured);

/// Processes a captured frame in place, with a played frame that the caller has lined up.
pj_status_t pjmedia_echo_cancel(pjmedia_echo_state* echo, int16_t* captured, const int16_t* played);
