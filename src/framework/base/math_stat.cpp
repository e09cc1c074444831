/*
 * Updates count, extremes, last value and mean one sample at a time, and derives the deviation on
 * request.
 */
#include "framework/base/math_stat.h"

#include <algorithm>
#include <cmath>

void pj_math_stat_update(pj_math_stat* stat, int sample) {
    // The zeros of an empty record are no samples: without this, a first sample of 5 would leave
    // the minimum at 0.
    const bool first = stat->n++ == 0;
    stat->min = first ? sample : std::min(stat->min, sample);
    stat->max = first ? sample : std::max(stat->max, sample);
    stat->last = sample;

    // Welford's method, which loses no precision when the mean is large beside the deviation.
    const double deviation = sample - stat->exact_mean_;
    stat->exact_mean_ += deviation / stat->n;
    // Samples 2 and 4 give mean 3 and sum 2, so deviation 1.
    stat->squared_deviations_ += deviation * (sample - stat->exact_mean_);
    stat->mean = static_cast<int>(std::lround(stat->exact_mean_));
}

unsigned pj_math_stat_get_stddev(const pj_math_stat* stat) {
    if (stat->n == 0) return 0;
    return static_cast<unsigned>(std::llround(std::sqrt(stat->squared_deviations_ / stat->n)));
}
