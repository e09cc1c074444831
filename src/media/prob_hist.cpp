/*
 * Counts gaps in caller-owned bins and scales them all down once their sum passes a limit, so
 * recent gaps weigh more than old ones.
 */
#include "media/prob_hist.h"

#include <algorithm>
#include <numeric>

namespace {

constexpr uint32_t kEventWeight = 64;
constexpr uint64_t kMaxTotal = 65536;

}  // namespace

void prob_hist::add(uint32_t gap) {
    // Needs at least one bin, so a default-constructed histogram must not be added to.
    bins_[gap < bins_.size() ? gap : 0] += kEventWeight;

    const uint32_t sum = total();
    if (sum <= kMaxTotal) return;
    // Truncation takes at least one from every bin, which is what lets a rare gap fade altogether.
    for (uint32_t& bin : bins_) {
        // At a sum of 65600, a bin of 64 becomes 63 and a bin of 1 becomes 0. The 64-bit factor
        // keeps the product from overflowing.
        if (bin != 0) bin = static_cast<uint32_t>(bin * kMaxTotal / sum);
    }
}

void prob_hist::clear() {
    std::ranges::fill(bins_, 0U);
}

int prob_hist::cutoff(unsigned percent) const {
    const uint32_t share = total() * percent / 100;
    int highest = -1;
    uint32_t below = 0;
    for (size_t i = 0; i < bins_.size() && below < share; below += bins_[i++]) {
        if (bins_[i] != 0) highest = static_cast<int>(i);
    }
    return highest;
}

uint32_t prob_hist::extent() const {
    size_t count = bins_.size();
    while (count > 0 && bins_[count - 1] == 0) --count;
    return static_cast<uint32_t>(count);
}

uint32_t prob_hist::total() const {
    return std::accumulate(bins_.begin(), bins_.end(), uint32_t{0});
}
