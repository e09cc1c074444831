// Turns a decoded video frame into a cropped and scaled one, in the layout the next stage wants:
//
//     source -> de-tile -> crop to I420 -> scale -> interleave the chroma -> target
//
// A step that has nothing to do is left out. Work buffers are allocated by `configure`, never for
// a frame. A converter serves one thread at a time; the table of converter_table.h, through which
// Java reaches it, makes the threads take turns. It needs no JVM.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>

#include "video_converter/frame_size.h"

/// The media codec's colour formats that are not I420. Any other number is.
namespace color_format {
inline constexpr int32_t kRgb24 = 11;  ///< R, G, B bytes, bottom row first; I420 as a target
inline constexpr int32_t kSemiPlanar = 21;
inline constexpr int32_t kPackedSemiPlanar = 39;
inline constexpr int32_t kPackedSemiPlanar422 = 40;
inline constexpr int32_t kVendorPackedSemiPlanar = 0x7F000100;
inline constexpr int32_t kQcomSemiPlanar = 0x7FA30C00;  ///< NV12 as a source, NV21 as a target
inline constexpr int32_t kQcomTiled = 0x7FA30C03;       ///< plain NV12 as a target
inline constexpr int32_t kMtkTiled = 0x7F000001;        ///< plain NV12 as a target
}  // namespace color_format

bool IsSemiPlanarColorFormat(int32_t format);

struct FrameFormat {
    int32_t color;
    FrameSize size;

    /// The least that a buffer must hold to be read as a source of this format.
    uint64_t source_bytes() const;
};

/// In the source's pixels, as they lie in memory. All four edges belong to the rectangle.
struct CropRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;

    FrameSize size() const { return {right - left + 1, bottom - top + 1}; }
};

struct ConverterSettings {
    FrameFormat source;
    CropRect crop;
    FrameFormat target;
};

/// A call that throws this has written nothing to the target and left the configuration as it was.
class ConverterError : public std::exception {
public:
    enum Kind { kBadArgument, kBadState, kNoMemory, kLibraryFailure };

    [[gnu::format(printf, 3, 4)]] ConverterError(Kind kind, const char* format, ...);

    Kind kind() const { return kind_; }
    const char* what() const noexcept override { return text_; }

private:
    Kind kind_;
    char text_[128];
};

class VideoFrameConverter {
public:
    /// A wider or higher target is accepted, but its frames are skipped.
    static constexpr int32_t kMaxTargetSide = 672;

    void configure(const ConverterSettings& settings);

    /// Writes the first `FrameSize::yuv_bytes()` of the target.
    void convertFrame(std::span<const uint8_t> source, std::span<uint8_t> target);

    /// Throws unless `configure` has succeeded once.
    void check_configured() const;
    bool skips_frames() const;

private:
    using Buffer = std::unique_ptr<uint8_t[]>;

    const uint8_t* detile(const uint8_t* frame);
    const uint8_t* crop_to_i420(const uint8_t* frame);
    void scale(const uint8_t* frame, uint8_t* scaled) const;
    void interleave_chroma(uint8_t* target) const;

    std::optional<ConverterSettings> settings_;

    // Each is null when its step is left out.
    Buffer detile_buffer_;
    Buffer crop_buffer_;
    Buffer scale_buffer_;
};
