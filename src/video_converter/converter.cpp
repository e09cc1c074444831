/*
 * Crops, scales and recolours raw video frames through libyuv, with I420 as the form in which
 * frames are scaled. configure must succeed first: it checks the geometry and allocates a buffer
 * for each optional step that the settings call for. convertFrame then de-tiles, crops to I420,
 * scales and interleaves the chroma, and takes the presence of a buffer as the sign that its step
 * is needed. Each step reads what the one before it wrote, so the order is fixed. The buffers are
 * reused from frame to frame, so one converter cannot serve two calls at once. Failures are thrown
 * as ConverterError.
 */
#include "video_converter/converter.h"

#include <libyuv.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "video_converter/detile.h"

namespace {

// libyuv counts a frame's bytes in an int, and no Java buffer is longer either.
constexpr uint64_t kMaxFrameBytes = INT32_MAX;

// The scaler steps in signed 16.16 fixed point. It refuses a side above 32768, but at exactly that
// it overflows and reads outside the frame.
constexpr int32_t kMaxCropSide = 32767;

// A view of three planes that lie in one buffer without gaps; it owns nothing. At 5 x 4 the chroma
// planes are 3 x 2, so y takes 20 bytes, u starts at 20, v at 26, and the frame ends at 32.
template <typename Byte>
struct I420Planes {
    I420Planes(Byte* frame, FrameSize size)
        : y(frame),
          u(y + size.pixels()),
          v(u + size.chroma().pixels()),
          y_stride(size.width),
          uv_stride(size.chroma().width) {}

    // The order of these three matters: members are initialised as declared, and each pointer is
    // computed from the one before.
    Byte* y;
    Byte* u;
    Byte* v;
    int y_stride;
    int uv_stride;
};

bool is_tiled(int32_t format) {
    return format == color_format::kQcomTiled || format == color_format::kMtkTiled;
}

// The layout of a source once it is de-tiled.
uint32_t source_fourcc(int32_t format) {
    if (format == color_format::kRgb24) return libyuv::FOURCC_RGB3;
    // Both tiled formats count as semi-planar, so they come out as NV12. A format that is not
    // recognised is taken as I420.
    return IsSemiPlanarColorFormat(format) ? libyuv::FOURCC_NV12 : libyuv::FOURCC_I420;
}

bool exceeds(FrameSize size, int32_t max_side) {
    return size.width > max_side || size.height > max_side;
}

void check_size(const char* which, FrameSize size) {
    if (size.width > 0 && size.height > 0) return;
    throw ConverterError(ConverterError::kBadArgument, "the %s size %d x %d is not positive", which,
                         size.width, size.height);
}

void check_crop(CropRect crop, FrameSize source) {
    // All four edges are inclusive: the whole of a 640 x 480 frame is (0, 0) to (639, 479), and a
    // right edge of 640 is refused.
    if (0 <= crop.left && crop.left <= crop.right && crop.right < source.width && 0 <= crop.top &&
        crop.top <= crop.bottom && crop.bottom < source.height) {
        return;
    }
    throw ConverterError(ConverterError::kBadArgument,
                         "the crop (%d, %d) to (%d, %d) is no rectangle inside %d x %d", crop.left,
                         crop.top, crop.right, crop.bottom, source.width, source.height);
}

void check_scalable(FrameSize crop) {
    if (!exceeds(crop, kMaxCropSide)) return;
    throw ConverterError(ConverterError::kBadArgument, "the crop of %d x %d has a side above %d",
                         crop.width, crop.height, kMaxCropSide);
}

// The size needed is compared in 64 bits, before anything narrows it to an int. A frame above the
// limit is refused even if the buffer could hold it; a buffer that is larger than needed is fine.
void check_capacity(const char* which, size_t capacity, uint64_t needed) {
    if (capacity >= needed && needed <= kMaxFrameBytes) return;
    throw ConverterError(ConverterError::kBadArgument,
                         "the %s buffer holds %zu bytes, but a frame takes %" PRIu64, which,
                         capacity, needed);
}

void check_status(const char* function, int status) {
    if (status == 0) return;
    throw ConverterError(ConverterError::kLibraryFailure, "%s failed: %d", function, status);
}

std::unique_ptr<uint8_t[]> allocate_frame(FrameSize size) {
    const uint64_t bytes = size.yuv_bytes();
    std::unique_ptr<uint8_t[]> buffer;
    // An oversized frame is never requested and ends in the same error as a failed allocation. The
    // bytes are not initialised, so a step must fill its buffer before the next one reads it.
    if (bytes <= kMaxFrameBytes) buffer.reset(new (std::nothrow) uint8_t[bytes]);
    if (buffer) return buffer;
    throw ConverterError(ConverterError::kNoMemory, "no memory for a frame of %d x %d", size.width,
                         size.height);
}

}  // namespace

// Asked about both ends: for a source it selects the NV12 reader, and for a target it decides
// whether the chroma must be interleaved after scaling.
bool IsSemiPlanarColorFormat(int32_t format) {
    switch (format) {
        case color_format::kSemiPlanar:
        case color_format::kPackedSemiPlanar:
        case color_format::kPackedSemiPlanar422:
        case color_format::kVendorPackedSemiPlanar:
        case color_format::kQcomSemiPlanar:
        case color_format::kQcomTiled:
        case color_format::kMtkTiled: return true;
        default: return false;
    }
}

// The size of the frame as it arrives, before de-tiling, with tiled layouts measured by their own
// functions. At 640 x 480, RGB takes 921600 bytes and I420 460800.
uint64_t FrameFormat::source_bytes() const {
    switch (color) {
        case color_format::kQcomTiled: return qcom_source_size(size.width, size.height);
        case color_format::kMtkTiled: return mtk_source_size(size.width, size.height);
        case color_format::kRgb24: return 3 * size.pixels();
        default: return size.yuv_bytes();
    }
}

ConverterError::ConverterError(Kind kind, const char* format, ...) : kind_(kind) {
    va_list args;
    va_start(args, format);
    // Longer messages are cut to fit and still end in a zero. The text needs no memory from the
    // heap, so the error can also report that memory has run out.
    std::vsnprintf(text_, sizeof text_, format, args);
    va_end(args);
}

void VideoFrameConverter::configure(const ConverterSettings& settings) {
    const auto& [source, crop, target] = settings;
    check_size("source", source.size);
    check_size("target", target.size);
    check_crop(crop, source.size);

    // Built aside, so that a lack of memory leaves this converter as it was.
    VideoFrameConverter configured;
    configured.settings_ = settings;
    // A target that is too large is not an error: the settings are kept without any buffers, and
    // convertFrame then skips each frame.
    if (!exceeds(target.size, kMaxTargetSide)) {
        check_scalable(crop.size());
        // Only an I420 source that is used whole can go straight to the scaler. Any other needs
        // the crop pass, if only to change its layout.
        const bool is_read_in_place =
            source_fourcc(source.color) == libyuv::FOURCC_I420 && crop.size() == source.size;
        if (is_tiled(source.color)) configured.detile_buffer_ = allocate_frame(source.size);
        if (!is_read_in_place) configured.crop_buffer_ = allocate_frame(crop.size());
        // The scaler writes planar chroma, so a semi-planar target needs a place for the planes
        // before they are interleaved.
        if (IsSemiPlanarColorFormat(target.color)) {
            configured.scale_buffer_ = allocate_frame(target.size);
        }
    }
    *this = std::move(configured);
}

void VideoFrameConverter::check_configured() const {
    if (!settings_) {
        throw ConverterError(ConverterError::kBadState, "the converter is not configured");
    }
}

// False as well when nothing is configured, so convertFrame has to rule that out first.
bool VideoFrameConverter::skips_frames() const {
    return settings_ && exceeds(settings_->target.size, kMaxTargetSide);
}

void VideoFrameConverter::convertFrame(std::span<const uint8_t> source, std::span<uint8_t> target) {
    check_configured();
    // Returns before the buffers are measured, so even empty ones are accepted here, and the
    // target is left untouched.
    if (skips_frames()) return;
    check_capacity("source", source.size(), settings_->source.source_bytes());
    check_capacity("target", target.size(), settings_->target.size.yuv_bytes());

    const uint8_t* frame = source.data();
    // For example, a whole NV12 frame of 640 x 480 scaled to I420 at 320 x 240 has only a crop
    // buffer: it is rewritten there as I420 and scaled straight into the target.
    if (detile_buffer_) frame = detile(frame);
    if (crop_buffer_) frame = crop_to_i420(frame);
    scale(frame, scale_buffer_ ? scale_buffer_.get() : target.data());
    if (scale_buffer_) interleave_chroma(target.data());
}

const uint8_t* VideoFrameConverter::detile(const uint8_t* frame) {
    const auto [width, height] = settings_->source.size;
    const bool is_qcom = settings_->source.color == color_format::kQcomTiled;
    (is_qcom ? qcom_convert : mtk_convert)(frame, detile_buffer_.get(), width, height);
    return detile_buffer_.get();
}

const uint8_t* VideoFrameConverter::crop_to_i420(const uint8_t* frame) {
    const auto& [source, crop, target] = *settings_;
    const bool is_rgb = source.color == color_format::kRgb24;
    // A tiled source has been de-tiled by now, so its size is that of a plain frame and not what
    // source_bytes gives for the tiled layout.
    const uint64_t bytes = is_rgb ? source.source_bytes() : source.size.yuv_bytes();
    // A negative height has the rows read from the last to the first.
    const int height = is_rgb ? -source.size.height : source.size.height;

    const I420Planes to(crop_buffer_.get(), crop.size());
    check_status("ConvertToI420",
                 libyuv::ConvertToI420(frame, bytes, to.y, to.y_stride, to.u, to.uv_stride, to.v,
                                       to.uv_stride, crop.left, crop.top, source.size.width, height,
                                       crop.size().width, crop.size().height, libyuv::kRotate0,
                                       source_fourcc(source.color)));
    return crop_buffer_.get();
}

// The frame must be I420 of exactly the crop's size, because the plane positions are computed from
// that. This holds for the crop buffer, and for a source that is read in place.
void VideoFrameConverter::scale(const uint8_t* frame, uint8_t* scaled) const {
    const FrameSize from_size = settings_->crop.size();
    const FrameSize to_size = settings_->target.size;
    const I420Planes from(frame, from_size);
    const I420Planes to(scaled, to_size);
    check_status(
        "I420Scale",
        libyuv::I420Scale(from.y, from.y_stride, from.u, from.uv_stride, from.v, from.uv_stride,
                          from_size.width, from_size.height, to.y, to.y_stride, to.u, to.uv_stride,
                          to.v, to.uv_stride, to_size.width, to_size.height, libyuv::kFilterBox));
}

// ConvertFromI420 takes one stride for both planes, and at an odd width a chroma row is a byte
// longer than a luma row.
void VideoFrameConverter::interleave_chroma(uint8_t* target) const {
    const auto [color, size] = settings_->target;
    // Of the semi-planar targets, this one alone stores V before U; the others get U first.
    const bool v_first = color == color_format::kQcomSemiPlanar;
    const auto convert = v_first ? libyuv::I420ToNV21 : libyuv::I420ToNV12;
    const I420Planes from(scale_buffer_.get(), size);
    // At width 5 the chroma planes are 3 wide, so a row of pairs takes 6 bytes while a luma row
    // takes 5. The chroma starts right after the last luma row.
    check_status(
        v_first ? "I420ToNV21" : "I420ToNV12",
        convert(from.y, from.y_stride, from.u, from.uv_stride, from.v, from.uv_stride, target,
                size.width, target + size.pixels(), 2 * from.uv_stride, size.width, size.height));
}
