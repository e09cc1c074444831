// How far one direction of a sound device has come. Only that direction's thread touches it.
#pragma once

#include <cstdint>

#include "framework/media/types.h"

struct pjmedia_clock_src {
    pjmedia_type media_type;
    unsigned clock_rate;
    unsigned ptime_usec;
    uint64_t timestamp;  ///< of the last frame, in samples
};

inline void pjmedia_clock_src_update(pjmedia_clock_src* source, uint64_t timestamp) {
    source->timestamp = timestamp;
}
