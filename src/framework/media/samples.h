// Arithmetic on 16-bit samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

/// The nearest sample value toward zero, of a number that may lie outside their range.
template <typename Number>
constexpr int16_t saturate_sample(Number value) {
    return static_cast<int16_t>(std::clamp<Number>(value, INT16_MIN, INT16_MAX));
}

constexpr size_t samples_in_ms(unsigned ms, unsigned clock_rate) {
    return static_cast<size_t>(uint64_t{ms} * clock_rate / 1000);
}

/// Scales by a gain that moves evenly from `from`, just before the first sample, to `to`.
constexpr void ramp_gain(std::span<int16_t> samples, float from, float to) {
    const float step = (to - from) / static_cast<float>(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = saturate_sample(samples[i] * (from + step * static_cast<float>(i + 1)));
    }
}
