// The formats, sizes and crop of a video frame, which come from the file being played.

#include <sys/mman.h>

#include <new>

#include "tests/fuzz/fuzz.h"
#include "video_converter/converter.h"

// The sanitizer cannot see into libyuv. So every array of this program, the converter's own among
// them, lies between inaccessible pages and touches one of them:
//
//     its length | fence | the array's pages | fence
namespace {

constexpr size_t kPage = 4096;
constexpr size_t kFence = size_t{256} << 10;  // more than the longest row
constexpr size_t kMostArrayBytes = size_t{64} << 20;

// Initialized at compile time, as arrays may be allocated before main() starts. It can change
// while arrays exist, because deleting them does not depend on it.
constinit bool arrays_touch_front_fence = false;

}  // namespace

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    if (size > kMostArrayBytes) return nullptr;
    // Rounds up to whole pages: 100 bytes take 4096, and the array then starts 3996 bytes in, so
    // that index 100 is the first byte of the fence. An empty array gets no page and points
    // straight at a fence.
    const size_t pages = (size + kPage - 1) / kPage * kPage;
    const size_t length = kPage + kFence + pages + kFence;
    void* const mapping = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;

    uint8_t* const first_page = static_cast<uint8_t*>(mapping) + kPage + kFence;
    // The mapping starts out inaccessible throughout, and only the array's pages and the page for
    // the length are opened.
    mprotect(first_page, pages, PROT_READ | PROT_WRITE);
    mprotect(mapping, kPage, PROT_READ | PROT_WRITE);
    *static_cast<size_t*>(mapping) = length;
    return arrays_touch_front_fence ? first_page : first_page + pages - size;
}

void* operator new[](size_t size) {
    if (void* array = operator new[](size, std::nothrow)) return array;
    throw std::bad_alloc();
}

void operator delete[](void* array) noexcept {
    if (!array) return;
    // An array starts less than a page after first_page, whichever fence it touches, so rounding
    // down finds that page. The length is then a fixed distance before it.
    const uintptr_t first_page = reinterpret_cast<uintptr_t>(array) / kPage * kPage;
    auto* const mapping = reinterpret_cast<size_t*>(first_page - kFence - kPage);
    munmap(mapping, *mapping);
}

void operator delete[](void* array, size_t) noexcept {
    operator delete[](array);
}

namespace fuzz {
namespace {

constexpr uint64_t kMostSourceBytes = 4 << 20;

Landmark detiled{"a tiled frame, cropped and scaled"};
Landmark refused{"a buffer refused as too short"};

int32_t some_color(Input& in) {
    using namespace color_format;
    // Now and then any number at all, to reach the handling of unknown formats.
    if (in.one_in(16)) return in.number();
    return in.one_of({19, kRgb24, kSemiPlanar, kPackedSemiPlanar, kPackedSemiPlanar422,
                      kVendorPackedSemiPlanar, kQcomSemiPlanar, kQcomTiled, kMtkTiled});
}

int32_t some_side(Input& in) {
    return in.one_in(4) ? in.number() : 1 + in.below(in.one_of({8, 64, 700}));
}

/// The scaler has code of its own for several ratios.
int32_t scaled_side(Input& in, int64_t side) {
    if (in.one_in(2)) return some_side(in);
    const int eighths = in.one_of({8, 2, 3, 4, 6, 16});
    // Works in eighths, so 3 stands for a ratio of 3/8. The two random amounts shift the result by
    // less than two pixels: a side of 100 gives 35 to 39 instead of just 37. 64 bits keep the
    // product from overflowing when the crop has extreme edges.
    const int64_t rounded_up = side * eighths + in.below(16);
    return static_cast<int32_t>((rounded_up - in.below(16)) / 8);
}

ConverterSettings some_settings(Input& in) {
    const FrameFormat source{some_color(in), {some_side(in), some_side(in)}};
    // Computed in 64 bits, since a margin can be any 32-bit number and subtracting it from a side
    // could overflow.
    const auto margin = [&]() -> int64_t { return in.one_in(8) ? in.number() : in.below(8); };
    // The far edges are inclusive, hence the 1: a width of 64 with margins 3 and 5 gives a crop
    // from 3 to 58, which is 56 pixels.
    const auto far_edge = [&](int32_t side) { return static_cast<int32_t>(side - margin() - 1); };
    const CropRect crop{static_cast<int32_t>(margin()), static_cast<int32_t>(margin()),
                        far_edge(source.size.width), far_edge(source.size.height)};
    return {source,
            crop,
            {some_color(in),
             {scaled_side(in, int64_t{crop.right} - crop.left + 1),
              scaled_side(in, int64_t{crop.bottom} - crop.top + 1)}}};
}

void convert(Input& in, VideoFrameConverter& converter, const ConverterSettings& settings) {
    const uint64_t source_bytes = settings.source.source_bytes();
    const uint64_t target_bytes = converter.skips_frames() ? 0 : settings.target.size.yuv_bytes();
    const auto offered = [&](uint64_t needed) {
        // Sometimes offers one byte too few, but never less than zero, which would wrap around.
        // Larger needs are cut to the limit, so the converter has to refuse such frames.
        return std::min(needed - (needed > 0 && in.one_in(16)), kMostSourceBytes);
    };
    const size_t source_size = offered(source_bytes);
    const size_t target_size = offered(target_bytes);
    // Allocated at exactly the offered size by the operator above, so one byte too far in the
    // chosen direction hits a fence.
    const auto source = std::make_unique_for_overwrite<uint8_t[]>(source_size);
    const auto target = std::make_unique_for_overwrite<uint8_t[]>(target_size);
    try {
        converter.convertFrame({source.get(), source_size}, {target.get(), target_size});
        detiled.pass_if(settings.source.color == color_format::kQcomTiled && target_bytes > 0);
    } catch (const ConverterError&) {
        // A refusal is right only if at least one buffer was shorter than the settings ask for.
        check(source_size < source_bytes || target_size < target_bytes,
              "settings that were accepted convert every whole frame");
        refused.pass_if(true);
    }
}

}  // namespace

void run(Input& in) {
    // Chosen before the converter exists, so that its arrays and the frame buffers touch the same
    // side throughout the run.
    arrays_touch_front_fence = in.one_in(4);
    VideoFrameConverter converter;
    std::optional<ConverterSettings> in_force;
    for (int round = 0; round < 4 && in.remaining() > 0; ++round) {
        try {
            const ConverterSettings settings = some_settings(in);
            converter.configure(settings);
            // Reached only if configure() did not throw, so this copy keeps matching what the
            // converter uses.
            in_force = settings;
        } catch (const ConverterError&) {
            // The settings from before stay in force.
        }
        // Runs after a refused configuration as well, which checks that the earlier settings still
        // convert. Until a first one is accepted there is nothing to convert with.
        if (in_force) convert(in, converter, *in_force);
    }
}

}  // namespace fuzz
