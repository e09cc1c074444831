// A port that plays a queue of tones, each faded in and out so that it does not click. With nothing
// to play it gives frames of type none. Any thread may play and stop while another reads.
#pragma once

#include <cstdint>
#include <span>

#include "framework/base/pool.h"
#include "framework/base/status.h"
#include "framework/media/port.h"

struct pjmedia_tone_desc {
    uint16_t freq1;  ///< Hz
    uint16_t freq2;  ///< Hz; 0 for a single tone
    uint16_t on_msec;
    uint16_t off_msec;
    uint16_t volume;  ///< the peak amplitude, up to 32767; 0 for the default
    uint16_t flags;   ///< none is defined
};

/// Given at creation or to `pjmedia_tonegen_play`: the queue starts over when it ends.
inline constexpr unsigned PJMEDIA_TONEGEN_LOOP = 1;

/// The port lives in the pool and goes with it. Only mono 16-bit audio is supported.
pj_status_t pjmedia_tonegen_create2(pj_pool_t* pool, const char* name, unsigned clock_rate,
                                    unsigned channel_count, unsigned samples_per_frame,
                                    unsigned bits_per_sample, unsigned options,
                                    pjmedia_port** port);

/// Copies the tones to the end of the queue, which holds 32; beyond that, `PJ_ETOOMANY`.
pj_status_t pjmedia_tonegen_play(pjmedia_port* port, std::span<const pjmedia_tone_desc> tones,
                                 unsigned options);

/// Empties the queue.
pj_status_t pjmedia_tonegen_stop(pjmedia_port* port);
