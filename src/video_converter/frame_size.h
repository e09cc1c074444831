#pragma once

#include <cstdint>

/// The size of a frame in pixels, and what it takes in memory. Counts of bytes are 64 bits wide, so
/// that no positive width and height overflow them.
struct FrameSize {
    int32_t width;
    int32_t height;

    bool operator==(const FrameSize&) const = default;

    /// A chroma sample covers 2 x 2 pixels, and an odd last column or row has its own.
    constexpr FrameSize chroma() const { return {width - width / 2, height - height / 2}; }

    constexpr uint64_t pixels() const { return static_cast<uint64_t>(width) * height; }

    /// As I420, NV12 or NV21.
    constexpr uint64_t yuv_bytes() const { return pixels() + 2 * chroma().pixels(); }
};
