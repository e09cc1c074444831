// How audio moves between a back-end and its owner. Samples are 16-bit signed mono.
//
// Both callables run on the back-end's audio thread, never on the owner's, and are never empty.
#pragma once

#include <cstdint>
#include <functional>

namespace tl_audio {

/// Writes up to `count` samples to play, and returns how many it wrote.
using PlayCallback = std::function<int32_t(int16_t* samples, int32_t count)>;

/// Takes one captured buffer. The samples are valid only during the call.
using RecordCallback = std::function<void(int16_t* samples, int32_t count)>;

inline constexpr int32_t kDefaultSampleRate = 16000;

/// The samples in one buffer of 20 ms.
constexpr int32_t samples_per_buffer(int32_t sample_rate) {
    return sample_rate * 20 / 1000;
}

}  // namespace tl_audio
