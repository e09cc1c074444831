// The built-in clip, which the engine keeps in three forms. No tone plays it at present.
#pragma once

#include <cstdint>
#include <span>

#include "framework/base/pool.h"
#include "framework/base/status.h"

namespace tl_call {

struct SoundClip {
    static constexpr size_t kMinBytes = 1024;

    std::span<int16_t> raw;
    std::span<int16_t> faded_in;
    std::span<int16_t> silent;

    /// PJ_EEXISTS when it holds a clip already.
    pj_status_t load(pj_pool_t& pool, std::span<const uint8_t> bytes);
};

/// Scales the samples by a gain that rises in a straight line from 0 to just below 1.
void apply_fade_in(std::span<int16_t> samples);

}  // namespace tl_call
