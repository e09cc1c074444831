/*
 * Checks the bandwidth estimator from its parts upwards: the incoming rate, the delay detector and
 * the rate controller by themselves, then the estimator that joins them, then the C interface
 * behind a simulated link. The tests supply the time themselves, as an argument, as a member that
 * plays the clock, or through the frozen pj clock, so results do not hang on the speed of the
 * machine. Many steps continue from the state that the step before left, so their order matters.
 * Several expected numbers are worked out from the algorithm's constants and change with them.
 */
#include "media/bwe/bwe.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "framework/base/clock.h"
#include "media/bwe/estimator.h"
#include "tests/support/allocation_counter.h"

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using enum RbeUsage;

// The window at 6000 runs from 5000 to 6000, both included: (1000 + 500) x 8 = 12000. One
// millisecond later the first packet drops out and 500 x 8 remain. The packet at 4599 comes late
// and lies 1 ms outside the window that ends at 5600, so its 9999 bytes must never show.
TEST(IncomingRate, CountsTheLastSecondWithBothItsEnds) {
    RbeIncomingRate rate;
    rate.add_bytes(1000, 5000);
    rate.add_bytes(500, 5600);
    rate.add_bytes(9999, 4599);
    EXPECT_EQ(rate.bitrate_at(6000), 12000U);
    EXPECT_EQ(rate.bitrate_at(6001), 4000U);
    EXPECT_EQ(rate.bitrate_at(6601), 0U);

    // One byte in each millisecond: a window with both its ends holds 1001 of them, which makes
    // 8008 bits. The leap from the times above also has to empty the window at once.
    for (int64_t now = 1'000'000'000'000; now < 1'000'000'003'000; ++now) rate.add_bytes(1, now);
    EXPECT_EQ(rate.bitrate_at(1'000'000'002'999), 8008U);
}

// Frames of one size, sent 20 ms apart unless told otherwise.
struct PacedDetector : RbeDelayDetector {
    // A copy takes the whole state of the detector along. The tests use that to branch from one
    // settled state and compare what follows.
    explicit PacedDetector(int64_t frame_ms = 20) : frame_ms(frame_ms) {}

    void feed(int count, int arrival_gap_ms) {
        for (int i = 0; i < count; ++i) {
            sent_ms += frame_ms;
            arrived_ms += arrival_gap_ms;
            // Time stamps advance by 16 ticks per millisecond, and the cast lets them wrap at 32
            // bits.
            on_packet(50, sent_ms, static_cast<uint32_t>(sent_ms * 16), arrived_ms);
        }
    }

    int frames_until(RbeUsage wanted, int arrival_gap_ms) {
        int count = 0;
        // Gives up after 1000 frames, so a state that is never reached fails the caller's bound
        // instead of hanging the test.
        for (; usage() != wanted && count < 1000; ++count) feed(1, arrival_gap_ms);
        return count;
    }

    int64_t frame_ms;
    int64_t sent_ms = 0;
    int64_t arrived_ms = 0;
};

TEST(DelayDetector, TellsAFillingQueueFromADrainingOne) {
    PacedDetector detector;
    detector.feed(100, 20);
    EXPECT_EQ(detector.usage(), kNormal);
    // 98 exact deltas, each worth 0.6 of a tuned frame.
    EXPECT_NEAR(detector.noise_variance(), 50 * std::pow(0.99, 0.6 * 98), 1e-9);

    PacedDetector near_max = detector;
    near_max.set_region(RbeRegion::kNearMax);
    // Near the maximum the detector must react sooner to the same queue, one that grows by 2 ms a
    // frame. Both runs work on copies, so the checks below still start from the settled detector.
    EXPECT_LT(near_max.frames_until(kOverUsing, 22),
              PacedDetector(detector).frames_until(kOverUsing, 22));

    // The first late frame is judged when the next begins, and 100 ms are 10 + 5 x 20 and no less.
    EXPECT_EQ(detector.frames_until(kOverUsing, 100), 7);
    // A gap of 0 lets frames arrive all at once, as when a queue empties. After that the steady
    // pace has to bring the detector back to normal.
    EXPECT_LT(detector.frames_until(kUnderUsing, 0), 100);
    EXPECT_LT(detector.frames_until(kNormal, 20), 500);
}

TEST(DelayDetector, OverUseNeedsASecondTestAndAnOffsetThatIsNotFalling) {
    // Frames 250 ms apart, so that the first test beyond the threshold already counts 125 ms.
    PacedDetector rising{250};
    rising.feed(100, 250);
    PacedDetector falling = rising;

    // From here on each frame comes 300 ms later than the one before. A frame is judged when the
    // next begins: the third late one has the first tested, once and beyond the threshold.
    std::vector<RbeUsage> usages;
    for (int frame = 0; frame < 4; ++frame) {
        rising.feed(1, 550);
        usages.push_back(rising.usage());
    }
    EXPECT_THAT(usages, ElementsAre(kNormal, kNormal, kOverUsing, kOverUsing));

    // Late by 300 ms once, then by 150 ms: the queue grows more slowly, and the offset falls while
    // it stays beyond the threshold. Then either the queue drains, or it grows at that rate, and
    // the offset comes to rest: that is over-use.
    usages.clear();
    for (const int gap_ms : {550, 400, 400, 400}) {
        falling.feed(1, gap_ms);
        usages.push_back(falling.usage());
    }
    // The same history continues in two ways: the copy returns to the pace of sending, while the
    // original goes on at 400 ms a frame and must end in over-use.
    PacedDetector draining = falling;
    for (int frame = 0; frame < 4; ++frame) {
        draining.feed(1, 250);
        usages.push_back(draining.usage());
    }
    EXPECT_THAT(usages, testing::Each(testing::Ne(kOverUsing)));
    EXPECT_LT(falling.frames_until(kOverUsing, 400), 100);
}

TEST(DelayDetector, IgnoresLatePacketsAndClipsOutliers) {
    PacedDetector detector;
    detector.feed(100, 20);
    const double settled = detector.noise_variance();
    const double beta = std::pow(0.99, 0.6);

    // Neither a packet that repeats the last sending time nor one 40 ms older may leave a trace.
    // The next frame then still closes an exact delta, and the variance only shrinks by beta.
    detector.on_packet(1000, detector.sent_ms, 0, detector.arrived_ms + 500);
    detector.on_packet(1000, detector.sent_ms - 40, 0, detector.arrived_ms + 500);
    detector.feed(1, 520);
    EXPECT_NEAR(detector.noise_variance(), beta * settled, 1e-9);

    // The half second counts as three deviations, of which the average takes up 1 - beta.
    detector.feed(1, 20);
    const double before = beta * settled;
    EXPECT_NEAR(detector.noise_variance(), beta * before + (1 - beta) * beta * beta * 9 * before,
                1e-9);
}

// A controller whose estimate became valid at the time 1000.
struct SteppedController : RbeRateController {
    // The estimate becomes valid only when more than 500 ms have passed since the first input: 999
    // - 499 is exactly 500 and not enough, 1000 is. Under-use holds the rate, so the first
    // estimate equals the incoming rate without any growth.
    explicit SteppedController(uint32_t first_bps) : RbeRateController(6000) {
        step(kUnderUsing, first_bps, 499);
        step(kUnderUsing, first_bps, 999);
        EXPECT_FALSE(has_estimate());
        EXPECT_EQ(step(kUnderUsing, first_bps, 1000), first_bps);
        EXPECT_TRUE(has_estimate());
    }

    uint32_t step(RbeUsage usage, uint32_t incoming_bps, int64_t now_ms) {
        take_input({usage, incoming_bps, 1}, now_ms);
        return refresh_bitrate(now_ms);
    }

    // Works on a copy, because take_input() is the call that tells the region and it would change
    // the controller being tested.
    RbeRegion region() const { return RbeRateController(*this).take_input({}, 0); }
};

TEST(RateController, CutsOnOverUseAndRecoversToTheDrainRate) {
    SteppedController controller(50000);
    EXPECT_EQ(controller.region(), RbeRegion::kNoMax);
    // With no maximum known, over-use cuts to 0.9 of what arrives: 50000 becomes 45000. A second
    // over-use at 60000 must not raise the estimate again.
    EXPECT_EQ(controller.step(kOverUsing, 50000, 1100), 45000U);
    EXPECT_EQ(controller.region(), RbeRegion::kNearMax);
    EXPECT_EQ(controller.step(kOverUsing, 60000, 1200), 45000U);

    // An over-use not yet acted upon survives the normal input that follows, but the newer rate
    // counts: near the maximum the factor is 0.95, and 0.95 x 40000 = 38000. A refresh without new
    // input changes nothing, and 6000 is the floor.
    controller.take_input({kOverUsing, 44000, 1}, 1300);
    EXPECT_EQ(controller.step(kNormal, 40000, 1300), 38000U);
    EXPECT_EQ(controller.refresh_bitrate(1350), 38000U);
    EXPECT_EQ(controller.step(kOverUsing, 5999, 1400), 6000U);

    // While the queue drains the estimate holds, but the 80000 that arrive are remembered. The
    // first normal input then jumps to 0.95 x 80000 = 76000, although only 20000 arrive by then.
    EXPECT_EQ(controller.step(kUnderUsing, 80000, 1500), 6000U);
    EXPECT_EQ(controller.step(kNormal, 20000, 1600), 76000U);

    // The maximum is now 76 kbit/s, give or take 6.4.
    controller.step(kNormal, 93000, 1700);
    EXPECT_EQ(controller.region(), RbeRegion::kAboveMax);
    // Three deviations above the maximum is 76 + 3 x 6.4 = 95.2 kbit/s. 93 is still inside that,
    // while 96 is beyond it and makes the controller forget the maximum.
    controller.step(kNormal, 96000, 1800);
    EXPECT_EQ(controller.region(), RbeRegion::kNoMax);
}

TEST(RateController, GrowsWithTimeButNotOutOfTheSendersReach) {
    SteppedController controller(200000);
    // No time has passed since the estimate became valid, so only the fixed step of 1000 is added.
    EXPECT_EQ(controller.step(kNormal, 200000, 1000), 201000U);
    // The curve at a response time of 1232 ms. With no maximum the growth counts three times.
    const double alpha = 1.005 + 0.0407 / (1 + std::exp(0.0025 * (0.85 * 1232 - 793.85)));
    const uint32_t grown = controller.step(kNormal, 200000, 2000);
    // After one second alpha is about 1.0191, and three times its excess over 1 gives a factor of
    // 1.0573: 201000 grows to roughly 213500.
    EXPECT_NEAR(grown, 201000 * (3 * alpha - 2) + 1000, 100);

    // Only 120000 arrive, far below the estimate, so it stays where it is: a sender that does not
    // use its rate gives no proof of more.
    EXPECT_EQ(controller.step(kNormal, 120000, 3000), grown);
    EXPECT_EQ(controller.step(kNormal, 200000, 3'000'000'000), grown)
        << "the clock was set forward";
    EXPECT_LE(controller.step(kNormal, 200000, 4000), grown) << "and back";
}

TEST(RateController, IsDueAfterARoundTripOrWhenLessThanHalfArrives) {
    // The interval is the round trip kept within 10 to 200 ms: 5 becomes 10, 80 stays and 1000
    // becomes 200.
    for (const auto& [rtt_ms, interval_ms] : {std::pair{5U, 10}, {80U, 80}, {1000U, 200}}) {
        SteppedController controller(50000);
        controller.step(kOverUsing, 50000, 2000);
        controller.store_rtt(rtt_ms);
        EXPECT_FALSE(controller.due_for_decrease(2000 + interval_ms - 1, 22000));
        EXPECT_TRUE(controller.due_for_decrease(2000 + interval_ms, 22000));
        // No time has passed here, so only the rate can make it due. The estimate is 45000 after
        // the cut, and the limit lies a little under half of it, between 21900 and 22000.
        EXPECT_TRUE(controller.due_for_decrease(2000, 21900));
    }
}

// Plays both the clock and the observer for the estimators in its tests, so moving the member now
// is what moves their time.
class Estimator : public testing::Test, public RbeClock, public RbeObserver {
public:
    int64_t now_ms() const override { return now; }
    int64_t now_us() const override { return now * 1000; }
    void ntp(uint32_t&, uint32_t&) const override {}
    int64_t ntp_ms() const override { return 0; }
    void on_bitrate(std::span<const uint32_t> ssrcs, uint32_t bps) override {
        // Copied, so that what was heard can still be compared after the call has returned.
        heard_ssrcs.assign(ssrcs.begin(), ssrcs.end());
        heard_bps = bps;
    }

    void feed(RbeEstimator& estimator, uint32_t ticks_per_ms, int duration_ms) {
        for (const int64_t end = now + duration_ms; now < end;) {
            now += 20;
            estimator.on_packet(now, 50, {static_cast<uint32_t>(now) * ticks_per_ms, 7});
        }
    }

    int64_t now = 1000;
    std::vector<uint32_t> heard_ssrcs;
    uint32_t heard_bps = 0;
};

TEST_F(Estimator, ReadsTimeStampsAtItsClockRate) {
    // The last three rates are none that the estimator handles by themselves: fed with 16 ticks
    // per millisecond, they must behave exactly as 16000 does.
    const std::pair<uint32_t, uint32_t> ticks_per_ms_by_rate[] = {
        {16000, 16}, {8000, 8}, {48000, 48}, {0, 16}, {12000, 16}, {44100, 16}};
    std::vector<uint32_t> estimates;
    for (const auto& [rate, ticks_per_ms] : ticks_per_ms_by_rate) {
        RbeEstimator estimator(*this, *this, 6000, rate);
        feed(estimator, ticks_per_ms, 5000);
        estimates.push_back(heard_bps);
    }
    // Misread time stamps would look like a queue that fills or drains for ever.
    EXPECT_GT(estimates[0], 30000U);
    EXPECT_THAT(estimates, testing::Each(estimates[0]));
}

TEST_F(Estimator, KeepsItsBitrateThroughAResetAndThroughSilence) {
    RbeEstimator estimator(*this, *this, 6000, 16000);
    std::span<const uint32_t> ssrcs;
    uint32_t bps = 1;
    EXPECT_FALSE(estimator.estimate(ssrcs, bps));
    feed(estimator, 16, 2000);
    const uint32_t reached = heard_bps;

    // The peer asked for a reset, and a run falls due before its next packet.
    estimator.reset();
    // A second without packets after the reset makes a run due while no source is known. The
    // estimate must still be there, with an empty list of sources.
    now += 1000;
    estimator.process();
    EXPECT_TRUE(estimator.estimate(ssrcs, bps));
    EXPECT_THAT(ssrcs, testing::IsEmpty());
    EXPECT_EQ(bps, reached);
    // Three sources at the same instant, given out of order. Once 5 is forgotten, the list has to
    // come back sorted as 3, 9.
    for (const uint32_t ssrc : {9, 3, 5}) estimator.on_packet(now, 50, {0, ssrc});
    estimator.forget_ssrc(5);
    EXPECT_TRUE(estimator.estimate(ssrcs, bps));
    EXPECT_THAT(ssrcs, ElementsAre(3, 9));
    EXPECT_GE(bps, reached);

    // Silence of exactly 2000 ms still keeps the sources. The run at 2999 ms is not due, as it
    // comes 999 ms after the last one, so the silence takes effect only with the run at 3000 ms.
    now += 2000;
    estimator.process();
    EXPECT_THAT(heard_ssrcs, ElementsAre(3, 9));
    now += 999;
    estimator.process();
    EXPECT_TRUE(estimator.estimate(ssrcs, bps)) << "not due yet";
    const uint32_t before_silence = bps;

    // Silence restarts the controller, and what it knew stands until it has learnt anew.
    now += 1;
    estimator.process();
    EXPECT_TRUE(estimator.estimate(ssrcs, bps));
    EXPECT_EQ(bps, before_silence);
    // 400 ms are less than the half second the restarted controller needs, so the old bitrate
    // stands. The next 600 ms take it past that point.
    feed(estimator, 16, 400);
    EXPECT_TRUE(estimator.estimate(ssrcs, bps));
    EXPECT_EQ(bps, before_silence);
    feed(estimator, 16, 600);
    EXPECT_TRUE(estimator.estimate(ssrcs, bps));
    EXPECT_LT(bps, before_silence) << "what arrived in the half second after the silence";
    EXPECT_GT(bps, 6000U);
}

class Bwe : public testing::Test {
public:
    Bwe() { pj_clock_freeze(); }
    // Resumes the clock so that later tests in the same process do not inherit a frozen one.
    ~Bwe() override { pj_clock_resume(); }

    // A sender that obeys the estimate up to 64 kbit/s, behind a bottleneck with a 1 s queue and
    // a little jitter. Returns the estimate after each second.
    std::vector<uint32_t> run_link(int capacity_bps, int seconds) {
        std::vector<uint32_t> estimates;
        for (const int64_t end_ms = now_ms + seconds * 1000; now_ms < end_ms;) {
            pj_clock_advance(1ms);
            // Advances both clocks by 1 ms, sends a frame every 20 ms and delivers what has
            // arrived. Queue and time are members, so a later call with another capacity finds the
            // packets still under way.
            if (++now_ms % 20 == 0) send(capacity_bps);
            // Only the front is looked at, so a packet with less jitter waits for the one before
            // it and none overtakes.
            for (; !queue.empty() && queue.front().arrival_ms <= now_ms; queue.pop_front()) {
                bwe_on_rx_packet(bwe, queue.front().bytes, 7, queue.front().timestamp);
            }
            if (now_ms % 1000 == 0) estimates.push_back(bwe_get_estimate(bwe));
        }
        return estimates;
    }

    void send(int capacity_bps) {
        bwe_process(bwe);
        const uint32_t estimate = bwe_get_estimate(bwe);
        // The size of a 20 ms frame: bits per second / 50 / 8. At 64000 that is 160 bytes; before
        // there is an estimate, 32000 stands in and gives 80.
        const auto bytes =
            static_cast<int32_t>(std::min(estimate ? estimate : 32000, 64000U) / 400);
        const auto sent_ms = static_cast<double>(now_ms);
        // More than a second of backlog means the queue is full, and the packet is lost without
        // reaching the receiver.
        if (link_free_ms > sent_ms + 1000) return;
        // The link takes up a packet when it has finished the last one. 160 bytes at 20000 bit/s
        // need 64 ms, so with a frame every 20 ms the queue grows by 44 ms each time.
        link_free_ms = std::max(link_free_ms, sent_ms) + bytes * 8000.0 / capacity_bps;
        const auto arrival_ms = static_cast<int64_t>(link_free_ms) + 40 + int(random() % 4);
        queue.push_back({arrival_ms, bytes, timestamp_base + static_cast<uint32_t>(now_ms * 16)});
    }

    struct Packet {
        int64_t arrival_ms;
        int32_t bytes;
        uint32_t timestamp;
    };

    pj_pool_factory factory;
    // The order of declaration matters: the pool needs the factory, and the context is created
    // from the pool.
    PoolPtr pool{pj_pool_create(&factory, "test", 1000, 1000)};
    bwe_ctx* bwe = bwe_create(pool.get(), 6000, 16000);

    uint32_t timestamp_base = 0;
    int64_t now_ms = 0;
    double link_free_ms = 0;
    std::deque<Packet> queue;
    // Seeded by default, so the jitter is the same in each run.
    std::mt19937 random;
};

TEST_F(Bwe, FollowsALinkDownAndUpAgain) {
    bwe_update_rtt(bwe, 80);
    EXPECT_GE(run_link(100000, 10).back(), 64000U);

    // The queue built up at the old rate has to be noticed and drained within three seconds, and
    // the estimate must end near the 20000 that the link can carry.
    EXPECT_LE(run_link(20000, 3).back(), 22000U);
    const std::vector<uint32_t> narrow = run_link(20000, 30);
    EXPECT_THAT(narrow, testing::Each(testing::AllOf(testing::Gt(12000U), testing::Lt(32000U))));

    EXPECT_GE(run_link(100000, 10).back(), 64000U);
}

TEST_F(Bwe, IgnoresTheWallClock) {
    bwe_update_rtt(bwe, 80);
    const uint32_t before = run_link(100000, 10).back();
    for (const auto step : {-10s, 10s}) {
        pj_clock_step_wall(step);
        // The packets keep their pace while the wall clock jumps 10 s back and then forward, so no
        // second may lose more than a tenth of the estimate.
        EXPECT_THAT(run_link(100000, 3), testing::Each(testing::Ge(before * 9 / 10)));
    }
}

TEST_F(Bwe, FollowsALinkDownAfterItsTimeStampsWrap) {
    // 16 x 5000 ticks before the end, so the time stamps wrap 5 s into the climb. The drop in
    // capacity afterwards shows that delays are still measured correctly.
    timestamp_base = UINT32_MAX - 16 * 5000;
    bwe_update_rtt(bwe, 80);
    EXPECT_GE(run_link(100000, 10).back(), 64000U);
    EXPECT_LE(run_link(20000, 3).back(), 22000U);
}

TEST_F(Bwe, AllocatesNothingForAUsualCall) {
    // Counting starts after the fixture has created the context, so what bwe_create() allocates is
    // left out.
    const test::AllocationCounter allocations;
    for (uint32_t frame = 0; frame < 500; ++frame) {
        pj_clock_advance(20ms);
        bwe_on_rx_packet(bwe, 50, 7, frame * 320);
        // Each tenth frame brings a source never seen before, 50 in all, so taking up a new source
        // may not allocate either.
        if (frame % 10 == 0) bwe_on_rx_packet(bwe, 12, 1000 + frame, 7);
        bwe_process(bwe);
    }
    // Shows that the calls did real work: an estimator that ignored its packets would allocate
    // nothing as well.
    EXPECT_GT(bwe_get_estimate(bwe), 0U);
    EXPECT_EQ(allocations.on_this_thread(), 0U);
}

TEST_F(Bwe, ServesTwoThreadsAndIgnoresCallsOnceDestroyed) {
    // Both threads use the same sources and time stamps, so their calls meet in the same entries,
    // and each ends with a reset that may fall into the middle of the other's work.
    const auto use = [](bwe_ctx* context, uint32_t frames) {
        for (uint32_t frame = 0; frame < frames; ++frame) {
            bwe_on_rx_packet(context, 50, frame % 50, frame * 320);
            bwe_update_rtt(context, 30);
            bwe_process(context);
            bwe_get_estimate(context);
        }
        bwe_reset(context);
    };
    std::thread other(use, bwe, 500);
    use(bwe, 500);
    other.join();

    // The other thread has been joined, so nothing races with the destruction. The cast gives both
    // entries one type, which the list needs. A context is destroyed twice and then used again,
    // and null has to behave just like a destroyed one.
    for (bwe_ctx* context : {bwe, static_cast<bwe_ctx*>(nullptr)}) {
        bwe_destroy(context);
        bwe_destroy(context);
        use(context, 1);
        EXPECT_EQ(bwe_get_estimate(context), 0U);
    }
}

}  // namespace
