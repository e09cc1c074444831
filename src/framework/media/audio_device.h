// The audio device registry: the way to the sound hardware, through one driver.
//
// A driver is a factory of device streams. It lives in a higher layer, which hands its create
// function to `pjmedia_aud_subsys_set_driver`. The registry's functions may be called from any
// thread; those of one stream, from one thread at a time.
#pragma once

#include "framework/base/pool.h"
#include "framework/base/status.h"
#include "framework/media/port.h"

using pjmedia_aud_dev_index = int;
inline constexpr pjmedia_aud_dev_index PJMEDIA_AUD_DEFAULT_CAPTURE_DEV = -1;
inline constexpr pjmedia_aud_dev_index PJMEDIA_AUD_DEFAULT_PLAYBACK_DEV = -2;

/// Each is a bit of a capability set, and names a value that a stream may let be read or set.
enum pjmedia_aud_dev_cap : unsigned {
    PJMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME_SETTING = 0x10,  ///< `unsigned`, percent
    PJMEDIA_AUD_DEV_CAP_OUTPUT_ROUTE = 0x100,          ///< `pjmedia_aud_dev_route`
    PJMEDIA_AUD_DEV_CAP_EC = 0x200,                    ///< `bool`
    PJMEDIA_AUD_DEV_CAP_EC_TAIL = 0x400,               ///< `unsigned`, ms
};

enum pjmedia_aud_dev_route {
    PJMEDIA_AUD_DEV_ROUTE_DEFAULT = 0,
    PJMEDIA_AUD_DEV_ROUTE_LOUDSPEAKER = 1,
    PJMEDIA_AUD_DEV_ROUTE_EARPIECE = 2,
    PJMEDIA_AUD_DEV_ROUTE_BLUETOOTH = 4,
};

struct pjmedia_aud_dev_info {
    char name[64];
    unsigned input_count;
    unsigned output_count;
    unsigned default_samples_per_sec;
    unsigned caps;
};

struct pjmedia_aud_param {
    pjmedia_dir dir;
    pjmedia_aud_dev_index rec_id;
    pjmedia_aud_dev_index play_id;
    unsigned clock_rate;
    unsigned channel_count;
    unsigned samples_per_frame;
    unsigned bits_per_sample;
    unsigned flags;  ///< the capabilities asked for
    pjmedia_format_id ext_fmt;
    unsigned input_latency_ms;
    unsigned output_latency_ms;
    unsigned ec_tail_ms;
};

/// Takes a captured frame, on the device's capture thread, and may change it in place.
using pjmedia_aud_rec_cb = pj_status_t (*)(void* user_data, pjmedia_frame* frame);

/// Fills the frame to be played, on the device's playback thread.
using pjmedia_aud_play_cb = pj_status_t (*)(void* user_data, pjmedia_frame* frame);

struct pjmedia_aud_stream;

/// No callback runs or follows once `stop` or `destroy` has returned.
struct pjmedia_aud_stream_op {
    pj_status_t (*get_param)(pjmedia_aud_stream* stream, pjmedia_aud_param* param);
    pj_status_t (*get_cap)(pjmedia_aud_stream* stream, pjmedia_aud_dev_cap cap, void* value);
    pj_status_t (*set_cap)(pjmedia_aud_stream* stream, pjmedia_aud_dev_cap cap, const void* value);
    pj_status_t (*start)(pjmedia_aud_stream* stream);
    pj_status_t (*stop)(pjmedia_aud_stream* stream);
    pj_status_t (*destroy)(pjmedia_aud_stream* stream);
};

/// A driver's streams derive from it.
struct pjmedia_aud_stream {
    const pjmedia_aud_stream_op* op;
};

struct pjmedia_aud_dev_factory;

struct pjmedia_aud_dev_factory_op {
    pj_status_t (*init)(pjmedia_aud_dev_factory* factory);
    pj_status_t (*destroy)(pjmedia_aud_dev_factory* factory);
    unsigned (*get_dev_count)(pjmedia_aud_dev_factory* factory);
    pj_status_t (*get_dev_info)(pjmedia_aud_dev_factory* factory, unsigned index,
                                pjmedia_aud_dev_info* info);
    pj_status_t (*default_param)(pjmedia_aud_dev_factory* factory, unsigned index,
                                 pjmedia_aud_param* param);
    pj_status_t (*create_stream)(pjmedia_aud_dev_factory* factory, pjmedia_aud_param* param,
                                 pjmedia_aud_rec_cb rec_cb, pjmedia_aud_play_cb play_cb,
                                 void* user_data, pjmedia_aud_stream** stream);
    pj_status_t (*refresh)(pjmedia_aud_dev_factory* factory);
};

/// A driver's factory derives from it.
struct pjmedia_aud_dev_factory {
    const pjmedia_aud_dev_factory_op* op;
};

using pjmedia_aud_dev_factory_create_func = pjmedia_aud_dev_factory* (*)(pj_pool_factory*);

/// Names the driver, or with null none. Its factory is made when the registry starts, or at once if
/// it is running. No stream of the previous driver may be left.
pj_status_t pjmedia_aud_subsys_set_driver(pjmedia_aud_dev_factory_create_func create);

/// Start and stop the registry; they nest. The endpoint calls them.
pj_status_t pjmedia_aud_subsys_init(pj_pool_factory* pool_factory);
void pjmedia_aud_subsys_shutdown();

// The default devices are the driver's first. Without a driver these give `PJMEDIA_EAUD_NODEV`.
pj_status_t pjmedia_aud_dev_get_info(pjmedia_aud_dev_index id, pjmedia_aud_dev_info* info);
pj_status_t pjmedia_aud_dev_default_param(pjmedia_aud_dev_index id, pjmedia_aud_param* param);
pj_status_t pjmedia_aud_stream_create(const pjmedia_aud_param* param, pjmedia_aud_rec_cb rec_cb,
                                      pjmedia_aud_play_cb play_cb, void* user_data,
                                      pjmedia_aud_stream** stream);

inline pj_status_t pjmedia_aud_stream_get_param(pjmedia_aud_stream* stream,
                                                pjmedia_aud_param* param) {
    return stream->op->get_param(stream, param);
}

inline pj_status_t pjmedia_aud_stream_get_cap(pjmedia_aud_stream* stream, pjmedia_aud_dev_cap cap,
                                              void* value) {
    return stream->op->get_cap(stream, cap, value);
}

inline pj_status_t pjmedia_aud_stream_set_cap(pjmedia_aud_stream* stream, pjmedia_aud_dev_cap cap,
                                              const void* value) {
    return stream->op->set_cap(stream, cap, value);
}

inline pj_status_t pjmedia_aud_stream_start(pjmedia_aud_stream* stream) {
    return stream->op->start(stream);
}

inline pj_status_t pjmedia_aud_stream_stop(pjmedia_aud_stream* stream) {
    return stream->op->stop(stream);
}

inline pj_status_t pjmedia_aud_stream_destroy(pjmedia_aud_stream* stream) {
    return stream->op->destroy(stream);
}
