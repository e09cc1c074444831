/*
 * Runs one converter table under two threads, one that converts without pause and one that
 * reconfigures, releases and replaces the converter behind the shared handle. Each attempt must
 * end in a whole frame of one of two known pictures or in the refusal of a handle that is gone.
 * The known pictures come from converters used by one thread alone. At the end the rules for
 * releasing a handle twice and for releasing 0 are checked.
 */
#include "video_converter/converter_table.h"

#include <gmock/gmock.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"

namespace {

constexpr FrameSize kSource{160, 120};
// Half the source each way. The crop edges are inclusive, so the second crop, 0 to 79 by 0 to 59,
// already has this size, while the first must be scaled down.
constexpr FrameSize kTarget{80, 60};

// Both give a frame of the same size, from the whole picture and from its top-left quarter.
const ConverterSettings kSettings[] = {
    {.source = {color_format::kSemiPlanar, kSource},
     .crop = {0, 0, kSource.width - 1, kSource.height - 1},
     .target = {19, kTarget}},
    {.source = {color_format::kSemiPlanar, kSource},
     .crop = {0, 0, kTarget.width - 1, kTarget.height - 1},
     .target = {19, kTarget}},
};

std::vector<uint8_t> converted(const ConverterSettings& settings,
                               const std::vector<uint8_t>& source) {
    VideoFrameConverter converter;
    converter.configure(settings);
    std::vector<uint8_t> target(kTarget.yuv_bytes());
    converter.convertFrame(source, target);
    return target;
}

int32_t configured(ConverterTable& table, const ConverterSettings& settings) {
    const int32_t handle = table.add();
    ConverterTurn().take(table, handle).configure(settings);
    return handle;
}

// One thread converts while another reconfigures the converter, releases it and makes a new one.
TEST(ConverterTable, SharedByTwoThreadsGivesWholeFramesOrRefuses) {
    std::vector<uint8_t> source(kSource.yuv_bytes());
    std::iota(source.begin(), source.end(), uint8_t{0});
    const std::vector<uint8_t> wanted[] = {converted(kSettings[0], source),
                                           converted(kSettings[1], source)};
    // If both pictures were the same, a frame mixed from the two could not be told from a whole
    // one.
    ASSERT_NE(wanted[0], wanted[1]);

    ConverterTable table;
    std::atomic<int32_t> handle = configured(table, kSettings[0]);
    std::atomic<bool> done = false;
    std::atomic<int> frames = 0;
    std::atomic<int> refusals = 0;
    std::thread converting([&] {
        std::vector<uint8_t> target(kTarget.yuv_bytes());
        while (!done) {
            // Read once, since the other thread may replace the handle at any moment and the
            // message must name the one that was used.
            const int32_t used = handle;
            try {
                // The temporary turn lives until the end of the full expression, so it lasts
                // through the conversion.
                ConverterTurn().take(table, used).convertFrame(source, target);
                EXPECT_THAT(target, testing::AnyOfArray(wanted));
                ++frames;
            } catch (const ConverterError& error) {
                EXPECT_EQ(error.kind(), ConverterError::kBadState);
                EXPECT_EQ(error.what(), "no converter has the handle " + std::to_string(used));
                ++refusals;
            }
        }
    });

    for (int round = 1; round <= 5000; ++round) {
        const int32_t used = handle;
        ConverterTurn().take(table, used).configure(kSettings[round % 2]);
        if (round % 5 == 0) {
            // Until the new handle is stored, the other thread may still use the released one.
            // That is where refusals come from.
            ConverterTurn().release(table, used);
            handle = configured(table, kSettings[0]);
        }
        // Now and then the other thread is let in for certain.
        if (round % 250 == 0) {
            // Every 250 rounds this waits for one more frame or refusal, so the loop cannot run to
            // its end with the other thread barely started.
            const int before = frames + refusals;
            ASSERT_TRUE(test::eventually([&] { return frames + refusals > before; }));
        }
    }
    done = true;
    converting.join();
    EXPECT_GT(frames, 0);

    ConverterTurn().release(table, handle);
    EXPECT_THROW(ConverterTurn().release(table, handle), ConverterError);
    // Unlike a handle already released, 0 is accepted without an exception.
    ConverterTurn().release(table, 0);
}

}  // namespace
