#pragma once

#include <algorithm>
#include <cstdint>

/// Truncates, and holds at the ends of the range. A long gap between two packets can throw a growth
/// factor far outside it in either direction.
inline uint32_t saturate_u32(double value) {
    return value > 0 ? static_cast<uint32_t>(std::min<double>(value, UINT32_MAX)) : 0;
}
