// A histogram of gaps, in frames, in which old events fade as new ones come.
#pragma once

#include <cstdint>
#include <span>

class prob_hist {
public:
    prob_hist() = default;
    /// Counts in `bins`, which must be zeroed and outlive it.
    explicit prob_hist(std::span<uint32_t> bins) : bins_(bins) {}

    /// Counts one gap. One too long for any bin is an outage, not jitter, and counts as no gap.
    void add(uint32_t gap);
    void clear();

    /// The lowest bin up to which `percent` of the weight lies; -1 when there is none.
    int cutoff(unsigned percent) const;

    /// One more than the longest gap that has not faded yet.
    uint32_t extent() const;

private:
    uint32_t total() const;

    std::span<uint32_t> bins_;
};
