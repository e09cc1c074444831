/*
 * Feeds a pjmedia_delay_buf with uneven patterns of puts and gets and measures what comes out. The
 * fixture's put() sends consecutive frames of one looping tone and records the highest delay,
 * while its get() counts frames that hold a gap or a click. Most tests vary only the order and
 * number of those two calls, to act out clock drift, a stalled reader, late frames or a stopped
 * writer. The last two use a buffer of their own and compare exact samples.
 */
#include "framework/media/delay_buffer.h"

#include <gmock/gmock.h>

#include "tests/support/allocation_counter.h"
#include "tests/support/media_port.h"

namespace {

using test::Samples;
using test::SampleView;
using testing::Each;

constexpr unsigned kRate = 8000;
constexpr size_t kFrame = 160;
constexpr unsigned kMaxDelayMs = 180;
constexpr double kPitch = 217;  ///< its period is no whole number of samples

/// A steady tone goes in, and each frame that comes out must be more of that tone.
class ToneThroughBuffer : public testing::Test {
protected:
    void put(size_t frames = 1) {
        // The position wraps only after a whole frame, so tone_ must hold a multiple of kFrame
        // samples, or subspan would run past its end. It must also hold whole periods, or the wrap
        // itself would be a click.
        for (size_t i = 0; i < frames; ++i, position_ = (position_ + kFrame) % tone_.size()) {
            buffer.put(SampleView{tone_}.subspan(position_, kFrame));
            longest_delay = std::max(longest_delay, buffer.delay());
        }
    }

    void get(size_t frames = 1) {
        for (size_t i = 0; i < frames; ++i) {
            // Carrying over the last sample lets a jump at the border between two frames count as
            // a step too.
            joined_[0] = joined_.back();
            const auto frame = std::span{joined_}.subspan(1);
            buffer.get(frame);
            const auto [lowest, highest] = std::ranges::minmax(frame);
            // At 217 Hz a period is about 36.9 samples, so 160 samples span more than four and
            // must reach both a high and a low crest. A frame that misses either has faded or
            // fallen silent.
            const bool has_gap = lowest > -7000 || highest < 7000;
            if (has_gap || test::largest_step(joined_) > step_limit_) ++spoilt_frames;
        }
    }

    SampleView last_frame() const { return SampleView{joined_}.subspan(1); }

    pjmedia_delay_buf buffer{kRate, kFrame, kMaxDelayMs, pjmedia_delay_buf::kTimeStretching};
    size_t longest_delay = 0;
    size_t spoilt_frames = 0;

private:
    const Samples tone_ = test::sine(kPitch, kRate, 1);
    const int step_limit_ = test::largest_step(tone_) * 11 / 10;
    size_t position_ = 0;
    Samples joined_ = Samples(1 + kFrame);  ///< the last sample of the frame before, and the frame
};

class Drift : public ToneThroughBuffer, public testing::WithParamInterface<int> {};

TEST_P(Drift, IsAbsorbedForAnHourWithoutGapsOrGrowingDelay) {
    const int64_t puts_per_1000_gets = GetParam();
    const test::AllocationCounter allocations;
    int64_t puts = 0;
    for (int64_t gets = 0; gets < 3600 * 50; ++gets) {
        // Spreads the drift evenly. With 999 the second get finds no new put, and so does one in
        // every 1000 after it; with 1001 the round at gets = 1000 puts twice. Over the hour that
        // makes 180 frames too few or 179 too many.
        for (; puts * 1000 <= gets * puts_per_1000_gets; ++puts) put();
        get();
    }

    EXPECT_EQ(allocations.on_this_thread(), 0U);
    EXPECT_EQ(spoilt_frames, 0U);
    EXPECT_LE(longest_delay, 3 * kFrame);
    EXPECT_GT(test::tone_to_noise_db(last_frame(), kPitch, kRate), 25);
}

INSTANTIATE_TEST_SUITE_P(DelayBuffer, Drift, testing::Values(999, 1001));

TEST_F(ToneThroughBuffer, AStalledReaderMeetsTheBoundAndThenCatchesUp) {
    put();
    get();
    // A second of audio, 8000 samples, meets a bound of 180 * 8000 / 1000 = 1440, which is nine
    // frames. Most of it has to go, yet the joins must not show up in spoilt_frames.
    put(50);
    EXPECT_LE(longest_delay, kMaxDelayMs * kRate / 1000);

    for (int i = 0; i < 250; ++i) {
        get();
        put();
    }
    EXPECT_LT(buffer.delay(), 2 * kFrame);
    EXPECT_EQ(spoilt_frames, 0U);
}

TEST_F(ToneThroughBuffer, KeepsAReserveForAsLongAsLateFramesRecur) {
    const auto keep_step = [&](int seconds) {
        for (int i = 0; i < seconds * 50; ++i) {
            put();
            get();
        }
    };
    // Reading before writing makes the buffer bridge the gap from what it has left, and the frame
    // that follows then stays as extra delay.
    const auto be_late = [&] {
        get();
        put();
    };
    keep_step(1);
    be_late();
    const size_t reserve = buffer.delay();

    for (int round = 0; round < 6; ++round) {
        keep_step(10);
        // Puts and gets are balanced here, so a smaller delay could only mean that the buffer had
        // squeezed out its reserve within ten seconds of the last late frame.
        ASSERT_EQ(buffer.delay(), reserve);
        be_late();
    }
    keep_step(35);
    EXPECT_LT(buffer.delay(), kFrame);
    EXPECT_EQ(spoilt_frames, 0U);
}

TEST_F(ToneThroughBuffer, AWriterThatStopsIsCoveredBrieflyAndThenFadesOut) {
    put();
    get(3);
    EXPECT_EQ(spoilt_frames, 0U);

    // Filled with 1 so that a frame the buffer failed to write cannot pass for silence below.
    Samples rest(4 * kFrame, 1);
    for (size_t at = 0; at < rest.size(); at += kFrame) {
        buffer.get(std::span{rest}.subspan(at, kFrame));
    }
    EXPECT_LT(test::largest_step(rest), 1500);
    EXPECT_THAT(Samples(rest.end() - 2 * kFrame, rest.end()), Each(0));
}

TEST(DelayBuffer, LeavesSpeechUntouchedWhenBurstsEvenOut) {
    pjmedia_delay_buf buffer{kRate, kFrame, kMaxDelayMs, pjmedia_delay_buf::kTimeStretching};
    const Samples spoken = test::speech(kRate, 8);
    Samples heard(spoken.size());
    // Five frames are 100 ms, within the bound of 180 ms, so nothing needs to be dropped. The
    // inner loops have no end check of their own, so the speech must be a multiple of 800 samples
    // long.
    constexpr size_t kBurst = 5 * kFrame;
    for (size_t burst = 0; burst < spoken.size(); burst += kBurst) {
        for (size_t at = burst; at < burst + kBurst; at += kFrame)
            buffer.put({&spoken[at], kFrame});
        for (size_t at = burst; at < burst + kBurst; at += kFrame) buffer.get({&heard[at], kFrame});
    }
    EXPECT_TRUE(heard == spoken);
}

TEST(DelayBuffer, AsAPlainFifoDropsTheOldestAndMakesNothingUp) {
    pjmedia_delay_buf buffer{kRate, kFrame, 60, pjmedia_delay_buf::kSimpleFifo};
    Samples frame(kFrame);
    buffer.put(frame);
    buffer.get(frame);
    // 60 ms hold three frames, so 4 pushes out 1, and 5 pushes out 2. The fourth get then finds
    // nothing, returns false and must overwrite the 5s in the frame with zeros.
    for (int16_t number = 1; number <= 5; ++number) buffer.put(Samples(kFrame, number));

    for (const int number : {3, 4, 5, 0}) {
        EXPECT_EQ(buffer.get(frame), number != 0);
        EXPECT_THAT(frame, Each(number));
    }
}

}  // namespace
