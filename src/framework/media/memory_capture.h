// A port that records what is put into it in the caller's buffer, from the start again whenever the
// buffer is full. Frames of type none are not recorded.
#pragma once

#include <cstddef>

#include "framework/base/pool.h"
#include "framework/base/status.h"
#include "framework/media/port.h"

/// Called, on the thread that puts the frames, when the buffer is full. If it fails, the recording
/// ends.
using pjmedia_mem_capture_eof_cb = pj_status_t (*)(pjmedia_port* port, void* user_data);

/// The port lives in the pool and goes with it. No option is defined.
pj_status_t pjmedia_mem_capture_create(pj_pool_t* pool, void* buffer, size_t size,
                                       unsigned clock_rate, unsigned channel_count,
                                       unsigned samples_per_frame, unsigned bits_per_sample,
                                       unsigned options, pjmedia_port** port);

/// To be called before audio reaches the port.
pj_status_t pjmedia_mem_capture_set_eof_cb(pjmedia_port* port, void* user_data,
                                           pjmedia_mem_capture_eof_cb callback);

/// The bytes recorded since the buffer was last full; within the callback, the whole buffer.
size_t pjmedia_mem_capture_get_size(pjmedia_port* port);
