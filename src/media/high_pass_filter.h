// A second-order high-pass filter in fixed point, which takes DC and rumble out of captured speech.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

class HighPassFilter {
public:
    explicit constexpr HighPassFilter(unsigned clock_rate)
        : coefficients_(clock_rate == 8000 ? kNarrowBand : kWideBand) {}

    /// Filters in place, carrying on from the samples before.
    constexpr void process(std::span<int16_t> samples) {
        const auto [b0, b1, b2, a1, a2] = coefficients_;
        for (int16_t& sample : samples) {
            int32_t sum = (y1_.low * a1 + y2_.low * a2) >> 15;
            sum += y1_.high * a1 + y2_.high * a2;
            sum = 2 * sum + b0 * sample + b1 * x1_ + b2 * x2_;

            x2_ = x1_;
            x1_ = sample;
            y2_ = y1_;
            y1_ = split(sum);
            sample = static_cast<int16_t>(std::clamp(sum + kHalf, -kLimit, kLimit - 1) >> 12);
        }
    }

private:
    /// In Q12.
    struct Coefficients {
        int16_t b0, b1, b2, a1, a2;
    };
    static constexpr Coefficients kNarrowBand{3798, -7596, 3798, 7807, -3733};
    static constexpr Coefficients kWideBand{4012, -8024, 4012, 8002, -3913};

    static constexpr int32_t kHalf = 1 << 11;
    static constexpr int32_t kLimit = 1 << 27;

    /// Half an output: its whole part, and its fraction in Q15. The poles lie so near the unit
    /// circle that feeding back rounded outputs would be audible.
    struct Output {
        int32_t high;  ///< a full-scale step overshoots 16 bits
        int16_t low;
    };

    static constexpr Output split(int32_t sum) {
        const int32_t high = sum >> 13;
        return {high, static_cast<int16_t>((sum - (high << 13)) << 2)};
    }

    Coefficients coefficients_;
    Output y1_{};
    Output y2_{};
    int16_t x1_ = 0;
    int16_t x2_ = 0;
};
