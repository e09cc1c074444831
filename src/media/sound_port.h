// The sound port joins an audio device stream to one media port. Each captured frame goes through
// the echo front end into the port; each played frame comes from the port, and is the echo front
// end's far-end reference. Without a port the device plays silence and captured frames are dropped.
//
// The functions here are called by one thread at a time, and never from the device's callbacks.
// Those that replace something a callback uses wait for a running callback, and no later callback
// sees what was replaced. The capture and playback threads never wait for each other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/base/pool.h"
#include "framework/base/status.h"
#include "framework/media/audio_device.h"
#include "framework/media/port.h"
#include "media/echo_options.h"

struct pjmedia_snd_port;

/// Leaves the device stopped.
inline constexpr unsigned PJMEDIA_SND_PORT_NO_AUTO_START = 1;

struct pjmedia_snd_port_param {
    pjmedia_aud_param base;
    uint32_t options;
    uint64_t ec_options;  ///< the echo options word
};

/// Sees each captured frame before echo processing, on the capture thread. `size` is in bytes.
using pjmedia_snd_port_capture_hook = void (*)(const int16_t* samples, size_t size,
                                               void* user_data);

void pjmedia_snd_port_param_default(pjmedia_snd_port_param* param);

/// Opens the device, sets up the echo processing that the parameters ask for, and starts the
/// device. A failure leaves nothing open.
pj_status_t pjmedia_snd_port_create2(pj_pool_t* pool, const pjmedia_snd_port_param* param,
                                     pjmedia_snd_port** snd_port);

// The same, from the device's default parameters and without echo processing.
pj_status_t pjmedia_snd_port_create(pj_pool_t* pool, int rec_id, int play_id, unsigned clock_rate,
                                    unsigned channel_count, unsigned samples_per_frame,
                                    unsigned bits_per_sample, unsigned options,
                                    pjmedia_snd_port** snd_port);
pj_status_t pjmedia_snd_port_create_player(pj_pool_t* pool, int play_id, unsigned clock_rate,
                                           unsigned channel_count, unsigned samples_per_frame,
                                           unsigned bits_per_sample, unsigned options,
                                           pjmedia_snd_port** snd_port);

pj_status_t pjmedia_snd_port_destroy(pjmedia_snd_port* snd_port);

/// The device stream, which the caller may stop and start.
pjmedia_aud_stream* pjmedia_snd_port_get_snd_stream(pjmedia_snd_port* snd_port);

/// Replaces the echo processing of a full-duplex port; a tail of 0 turns it off, and so does a
/// failure. Software processing is suspended while nothing has been played for 5 s.
pj_status_t pjmedia_snd_port_set_ec(pjmedia_snd_port* snd_port, pj_pool_t* pool, unsigned tail_ms,
                                    uint64_t ec_options);

/// The port must have the device's clock rate, frame size, channel count and sample width.
pj_status_t pjmedia_snd_port_connect(pjmedia_snd_port* snd_port, pjmedia_port* port);
pj_status_t pjmedia_snd_port_disconnect(pjmedia_snd_port* snd_port);

/// A null hook removes it. It is called only while a port is connected.
pj_status_t pjmedia_snd_port_set_capture_hook(pjmedia_snd_port* snd_port,
                                              pjmedia_snd_port_capture_hook hook, void* user_data);
