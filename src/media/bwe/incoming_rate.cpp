#include "media/bwe/incoming_rate.h"

#include "media/bwe/saturate.h"

void RbeIncomingRate::add_bytes(uint32_t bytes, int64_t now_ms) {
    if (now_ms < oldest_ms_) return;
    drop_old(now_ms);
    const auto age = static_cast<size_t>(now_ms - oldest_ms_);
    buckets_[(oldest_index_ + age) % buckets_.size()] += bytes;
    sum_ += bytes;
}

uint32_t RbeIncomingRate::bitrate_at(int64_t now_ms) {
    constexpr float kBpsPerWindowByte = 8000.0F / kWindowMs;
    drop_old(now_ms);
    return saturate_u32(static_cast<float>(sum_) * kBpsPerWindowByte + 0.5F);
}

void RbeIncomingRate::drop_old(int64_t now_ms) {
    const int64_t first_ms = now_ms - kWindowMs;
    if (first_ms <= oldest_ms_) return;

    // Once the ring is empty any bucket may be the oldest, so a long gap costs at most one lap.
    for (; oldest_ms_ < first_ms && sum_ != 0; ++oldest_ms_) {
        sum_ -= buckets_[oldest_index_];
        buckets_[oldest_index_] = 0;
        oldest_index_ = (oldest_index_ + 1) % buckets_.size();
    }
    oldest_ms_ = first_ms;
}
