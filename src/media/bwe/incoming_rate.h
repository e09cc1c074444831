#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

/// The bitrate received over the last second, from a ring of one-millisecond buckets.
class RbeIncomingRate {
public:
    /// Ignores a time that the window has already left behind.
    void add_bytes(uint32_t bytes, int64_t now_ms);
    uint32_t bitrate_at(int64_t now_ms);

private:
    static constexpr int kWindowMs = 1000;

    void drop_old(int64_t now_ms);

    std::array<uint32_t, kWindowMs + 1> buckets_{};  ///< both ends of the window count
    uint32_t sum_ = 0;
    int64_t oldest_ms_ = 0;
    size_t oldest_index_ = 0;
};
