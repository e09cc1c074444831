// The media endpoint: what all calls share. It owns the codec manager and the I/O queue, whose one
// worker thread "media" runs every receive callback, and keeps the audio device registry running.
#pragma once

#include <cstddef>

#include "framework/base/ioqueue.h"
#include "framework/base/pool.h"
#include "framework/base/status.h"
#include "framework/media/codec.h"

struct pjmedia_endpt;

pj_status_t pjmedia_endpt_create(pj_pool_factory* pool_factory, pjmedia_endpt** endpt);

/// Ends the worker, destroys the codec factories, stops the audio device registry and runs the exit
/// hooks. Streams, transports and sound ports must be gone by then.
pj_status_t pjmedia_endpt_destroy(pjmedia_endpt* endpt);

pj_ioqueue_t* pjmedia_endpt_get_ioqueue(pjmedia_endpt* endpt);
pjmedia_codec_mgr* pjmedia_endpt_get_codec_mgr(pjmedia_endpt* endpt);

/// A pool from the endpoint's factory; the caller releases it.
pj_pool_t* pjmedia_endpt_create_pool(pjmedia_endpt* endpt, const char* name, size_t initial_size,
                                     size_t increment);

/// Has `hook` called when the endpoint is destroyed. Any thread may call it.
pj_status_t pjmedia_endpt_atexit(pjmedia_endpt* endpt, void (*hook)(pjmedia_endpt* endpt));
