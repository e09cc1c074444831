/*
 * Measures the conversion of tiled video frames against a plain `memcpy` of the output's size, and
 * counts what a whole frame conversion allocates. The first benchmark is registered once for each
 * tile format and frame size and leaves timing and reporting to `bench::compare`. The second keeps
 * one configured converter for all its frames and reports a single total.
 */
#include "video_converter/detile.h"

#include <cstring>
#include <string>
#include <vector>

#include "bench/support/bench.h"
#include "tests/support/allocation_counter.h"
#include "video_converter/converter.h"

namespace {

void detile(benchmark::State& state, int32_t color, FrameSize size) {
    const bool is_qcom = color == color_format::kQcomTiled;
    const auto convert = is_qcom ? qcom_convert : mtk_convert;
    // The copy below reads `frame.size()` bytes from here, so a format's source must never be
    // smaller than its output.
    const std::vector<uint8_t> tiles(FrameFormat{color, size}.source_bytes(), 1);
    std::vector<uint8_t> frame(size.yuv_bytes());
    // The limit depends on the format: 1.6 for qcom and 2 for mtk.
    bench::compare(
        state,
        std::string("Video, ") + (is_qcom ? "qcom" : "mtk") + "_convert of " +
            std::to_string(size.height) + "p / memcpy",
        is_qcom ? 1.6 : 2, [&] { convert(tiles.data(), frame.data(), size.width, size.height); },
        [&] { benchmark::DoNotOptimize(std::memcpy(frame.data(), tiles.data(), frame.size())); });
}
BENCHMARK_CAPTURE(detile, qcom_720p, color_format::kQcomTiled, FrameSize{1280, 720});
BENCHMARK_CAPTURE(detile, qcom_1080p, color_format::kQcomTiled, FrameSize{1920, 1080});
BENCHMARK_CAPTURE(detile, mtk_720p, color_format::kMtkTiled, FrameSize{1280, 720});
BENCHMARK_CAPTURE(detile, mtk_1080p, color_format::kMtkTiled, FrameSize{1920, 1080});

// Tiles to NV12 is the way that uses all three work buffers.
void allocations(benchmark::State& state) {
    // The crop's 1279 and 719 are the last column and row of the 1280 by 720 source.
    const ConverterSettings settings{.source = {color_format::kQcomTiled, {1280, 720}},
                                     .crop = {0, 0, 1279, 719},
                                     .target = {color_format::kSemiPlanar, {640, 360}}};
    const std::vector<uint8_t> source(settings.source.source_bytes());
    std::vector<uint8_t> target(settings.target.size.yuv_bytes());
    // Made and configured outside the loop, so that buffers it keeps from one frame to the next
    // are counted only once.
    VideoFrameConverter converter;
    converter.configure(settings);

    size_t count = 0;
    for (auto _ : state) {
        const test::AllocationCounter counter;
        converter.convertFrame(source, target);
        count += counter.on_this_thread();
    }
    bench::report({"Video, work buffers allocated for 100 frames", static_cast<double>(count), 0,
                   "buffers", 1});
}
// The row's name says 100 frames, so the two numbers have to change together.
BENCHMARK(allocations)->Iterations(100);

}  // namespace
