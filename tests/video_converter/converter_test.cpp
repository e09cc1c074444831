// What Java cannot see. The pictures themselves are checked from there.

#include "video_converter/converter.h"

#include <gmock/gmock.h>
#include <libyuv.h>
#include <sys/mman.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/support/allocation_counter.h"
#include "video_converter/detile.h"

namespace {

// The sanitizer cannot see into libyuv. An inaccessible page on either side of a buffer can.
class FencedMemory {
public:
    // All of it is mapped without access, and then only the middle is opened. mprotect() wants a
    // start on a page boundary, which a fence of 64 KiB gives for pages of 4, 16 or 64 KiB.
    FencedMemory()
        : mapping_(
              mmap(nullptr, kBytes + 2 * kFence, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)),
          usable_(static_cast<uint8_t*>(mapping_) + kFence, kBytes) {
        mprotect(usable_.data(), kBytes, PROT_READ | PROT_WRITE);
    }
    FencedMemory(const FencedMemory&) = delete;
    ~FencedMemory() { munmap(mapping_, kBytes + 2 * kFence); }

    std::span<uint8_t> take(uint64_t size, bool against_the_end) const {
        // At the end, the first byte read or written too far hits the fence behind. At the start,
        // a byte before the buffer hits the one in front. The size must not exceed the 8 MiB
        // between them.
        return against_the_end ? usable_.last(size) : usable_.first(size);
    }

private:
    static constexpr size_t kFence = size_t{64} << 10;
    static constexpr size_t kBytes = size_t{8} << 20;

    // Must stay before usable_, which is computed from it during construction.
    void* mapping_;
    std::span<uint8_t> usable_;
};

class RandomFrames : public testing::Test {
public:
    // Both ends are included: between(1, 8) adds a remainder of 0 to 7 to 1.
    int between(int low, int high) { return low + static_cast<int>(random() % (high - low + 1)); }
    bool one_in(int count) { return between(1, count) == 1; }

    // Half of the sides are at most 8, where rounding matters most, three eighths go up to 100 and
    // one eighth up to 672.
    int side() { return between(1, one_in(2) ? 8 : one_in(4) ? 672 : 100); }

    FrameFormat format() {
        using namespace color_format;
        constexpr int32_t kColors[] = {19,         19,       kRgb24, kSemiPlanar, kQcomSemiPlanar,
                                       kQcomTiled, kMtkTiled};
        return {kColors[between(0, std::size(kColors) - 1)], {side(), side()}};
    }

    ConverterSettings settings() {
        ConverterSettings chosen{.source = format(), .target = format()};
        // References into the settings, so a change to a strip is in place before the crop is
        // derived from it.
        auto& [width, height] = chosen.source.size;
        if (one_in(50)) {
            // A strip at the limit of the scaler's fixed-point arithmetic.
            width = one_in(2) ? 32767 : between(16384, 32767);
            height = between(1, 8);
            if (one_in(2)) std::swap(width, height);
        }
        // The edges are inclusive. Left and top are drawn first, and right and bottom never fall
        // below them, so at least one pixel remains.
        CropRect& crop = chosen.crop = {0, 0, width - 1, height - 1};
        if (one_in(3)) crop.left = between(0, crop.right);
        if (one_in(3)) crop.top = between(0, crop.bottom);
        if (one_in(4)) crop.right = between(crop.left, crop.right);
        if (one_in(4)) crop.bottom = between(crop.top, crop.bottom);

        // The scaler has code of its own for each of these ratios.
        constexpr int kEighths[] = {2, 3, 4, 6, 8, 16};
        const int eighths = kEighths[between(0, std::size(kEighths) - 1)];
        // Rounds up and stays within 1 to 672: a side of 100 at 3 eighths gives 307 / 8 = 38, a
        // side of 1 at 2 eighths gives 1, and a long strip doubled gives 672.
        const auto scaled = [&](int side) { return std::clamp((side * eighths + 7) / 8, 1, 672); };
        if (one_in(2)) chosen.target.size.width = scaled(crop.size().width);
        if (one_in(2)) chosen.target.size.height = scaled(crop.size().height);
        return chosen;
    }

    // Seeded from the GoogleTest flag, so a failing run can be repeated with the same seed.
    std::mt19937 random{static_cast<unsigned>(GTEST_FLAG_GET(random_seed))};
    FencedMemory source_memory;
    FencedMemory target_memory;
};

TEST_F(RandomFrames, StayInsideTheirBuffersAndAllocateNothing) {
    VideoFrameConverter converter;
    for (int round = 0; round < 4000; ++round) {
        const ConverterSettings chosen = settings();
        converter.configure(chosen);
        // Exactly as long as the format asks for. Three times in four it ends at the fence, as
        // running past the end is the likelier mistake.
        const auto source = source_memory.take(chosen.source.source_bytes(), !one_in(4));
        const auto target = target_memory.take(chosen.target.size.yuv_bytes(), !one_in(4));

        // Counts from here, after configure(), which is free to allocate. Only the conversion
        // itself must not.
        const test::AllocationCounter allocations;
        converter.convertFrame(source, target);
        ASSERT_EQ(allocations.on_this_thread(), 0U);

        if (!one_in(10)) continue;
        // One byte too few on either side has to be refused.
        ASSERT_THROW(converter.convertFrame(source.subspan(1), target), ConverterError);
        ASSERT_THROW(converter.convertFrame(source, target.subspan(1)), ConverterError);
    }
}

// The layout, pixel by pixel: tiles of 16 bytes across, 32 rows of luma or 16 of chroma pairs, in
// raster order, with the chroma tiles right after the luma ones.
uint8_t mtk_sample(std::span<const uint8_t> tiles, FrameSize size, bool is_chroma, int column,
                   int row) {
    // Partial tiles are stored whole. A frame of 17 x 33 has 2 tiles across and 2 down, so chroma
    // starts at 2 * 16 * 64 = 2048. The luma sample at column 16, row 32 lies in tile 3, at 3 *
    // 512 = 1536.
    const int tiles_across = (size.width + 15) / 16;
    const int tile_height = is_chroma ? 16 : 32;
    const int chroma_start = tiles_across * 16 * ((size.height + 31) / 32 * 32);
    const int tile = row / tile_height * tiles_across + column / 16;
    return tiles[(is_chroma ? chroma_start : 0) + tile * 16 * tile_height + row % tile_height * 16 +
                 column % 16];
}

TEST_F(RandomFrames, AreDetiledFromMtkTilesPixelByPixel) {
    // The fixed sizes include exactly one tile, 16 x 32, and one pixel more each way, 17 x 33.
    std::vector<FrameSize> sizes{{1, 1}, {1, 8}, {15, 1}, {16, 32}, {17, 33}, {33, 17}, {402, 78}};
    for (int round = 0; round < 100; ++round) sizes.push_back({side(), side()});
    for (const FrameSize size : sizes) {
        const auto tiles = source_memory.take(mtk_source_size(size.width, size.height), true);
        // By reference, as the algorithm would otherwise advance a copy and fill each frame from
        // the same state.
        std::ranges::generate(tiles, std::ref(random));
        std::vector<uint8_t> frame(size.yuv_bytes());
        mtk_convert(tiles.data(), frame.data(), size.width, size.height);

        const uint8_t* plain = frame.data();
        // In bytes: each chroma pixel is a pair, so a row is twice as wide as the plane.
        const FrameSize chroma{2 * size.chroma().width, size.chroma().height};
        // `plain` is not set back between the planes, as chroma follows luma without a gap in the
        // result.
        for (const auto& [plane, is_chroma] : {std::pair{size, false}, {chroma, true}}) {
            for (int row = 0; row < plane.height; ++row) {
                for (int column = 0; column < plane.width; ++column, ++plain) {
                    ASSERT_EQ(*plain, mtk_sample(tiles, size, is_chroma, column, row))
                        << size.width << " x " << size.height
                        << (is_chroma ? ", chroma " : ", luma ") << column << ", " << row;
                }
            }
        }
    }
    // Luma takes 2 tiles of 16 by 2 of 32, which is 32 * 64. Its 17 rows of chroma need 2 tiles of
    // 16, which is 32 * 32.
    EXPECT_EQ(mtk_source_size(17, 33), 32 * 64 + 32 * 32);
}

bool scaler_fails = false;
// Where the last scaling that was let through read its luma. It equals the start of the source
// only if no copy was made before.
const uint8_t* scaled_from = nullptr;

// The rest is left to the pictures that Java checks.
TEST(Converter, ScalesAWholePlanarFrameStraightFromItsSource) {
    using namespace color_format;
    struct Case {
        int32_t format;
        CropRect crop;
        bool in_place;
    };
    const Case cases[] = {
        {19, {0, 0, 63, 31}, true},           {-7, {0, 0, 63, 31}, true},
        {19, {0, 0, 62, 31}, false},          {19, {0, 1, 63, 31}, false},
        {kSemiPlanar, {0, 0, 63, 31}, false}, {kRgb24, {0, 0, 63, 31}, false},
    };
    // Enough for RGB24, the largest at 6144 bytes. The planar formats need only the first 3072.
    const std::vector<uint8_t> source(3 * 64 * 32);
    std::vector<uint8_t> target(FrameSize{32, 16}.yuv_bytes());
    for (const auto& [format, crop, in_place] : cases) {
        VideoFrameConverter converter;
        converter.configure({.source = {format, {64, 32}}, .crop = crop, .target = {19, {32, 16}}});
        converter.convertFrame(source, target);
        // One column or row less, or a format that is not planar, and the frame has to go through
        // a buffer of the converter first.
        EXPECT_EQ(scaled_from == source.data(), in_place) << format << ", " << crop.right;
    }
}

TEST(Converter, ReportsAFailureOfLibyuv) {
    VideoFrameConverter converter;
    converter.configure({.source = {19, {1, 1}}, .target = {color_format::kSemiPlanar, {1, 1}}});
    const uint8_t source[] = {1, 2, 3};
    uint8_t target[] = {9, 9, 9};

    scaler_fails = true;
    EXPECT_THAT([&] { converter.convertFrame(source, target); },
                testing::ThrowsMessage<ConverterError>(testing::StrEq("I420Scale failed: -1")));
    // The flag is global, so it is cleared for the tests that follow. The check above does not end
    // the test when it fails, so this line is reached.
    scaler_fails = false;
    // A failed conversion leaves the target as it was.
    EXPECT_THAT(target, testing::Each(9));
}

}  // namespace

// The linker puts this between the converter and libyuv, which takes every frame it is given.
extern "C" decltype(libyuv::I420Scale) __real_I420Scale;
// With the linker option --wrap=I420Scale, calls to that name come here and __real_I420Scale leads
// to the library. Both need C linkage, since the option goes by the plain symbol name.
extern "C" int __wrap_I420Scale(const uint8_t* y, int y_stride, const uint8_t* u, int u_stride,
                                const uint8_t* v, int v_stride, int width, int height,
                                uint8_t* to_y, int to_y_stride, uint8_t* to_u, int to_u_stride,
                                uint8_t* to_v, int to_v_stride, int to_width, int to_height,
                                libyuv::FilterMode filter) {
    // Fails before anything is recorded or written, so scaled_from and the target keep what they
    // had.
    if (scaler_fails) return -1;
    scaled_from = y;
    return __real_I420Scale(y, y_stride, u, u_stride, v, v_stride, width, height, to_y, to_y_stride,
                            to_u, to_u_stride, to_v, to_v_stride, to_width, to_height, filter);
}
