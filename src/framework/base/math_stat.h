// A running statistic: the count, extremes, mean and deviation of samples that are not kept.
#pragma once

/// A zeroed record is an empty statistic.
struct pj_math_stat {
    int n;
    int max;
    int min;
    int last;
    int mean;  ///< rounded to the nearest

    double exact_mean_;
    double squared_deviations_;
};

void pj_math_stat_update(pj_math_stat* stat, int sample);

/// The standard deviation of the samples themselves, rounded to the nearest; 0 without any.
unsigned pj_math_stat_get_stddev(const pj_math_stat* stat);
