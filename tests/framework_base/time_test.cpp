/*
 * Checks the clocks and the timer heap that runs on them. A frozen clock moves only when it is
 * advanced, which lets tests cover hours in no time and compare exactly; the test of a sleeping
 * heap relies on time passing instead.
 */
#include <gmock/gmock.h>

#include <string>
#include <thread>

#include "framework/base/clock.h"
#include "framework/base/timer.h"
#include "tests/support/eventually.h"

using namespace std::chrono_literals;

namespace {

TEST(Clock, BothClocksStandAndMoveTogether) {
    pj_clock_freeze();
    const pj_timestamp start = pj_get_timestamp();
    const pj_time_val wall_start = pj_gettimeofday();
    // Real time passes here, yet the differences below must be exactly what was advanced.
    std::this_thread::sleep_for(2ms);
    pj_clock_advance(30'500ms);
    EXPECT_EQ(pj_get_timestamp() - start, 30'500ms);
    EXPECT_EQ(pj_gettimeofday().total_msec() - wall_start.total_msec(), 30'500);

    pj_clock_resume();
    EXPECT_GE(pj_get_timestamp() - start, 30'500ms);
    EXPECT_TRUE(test::eventually([&] { return pj_get_timestamp() - start > 30'501ms; }));
    pj_clock_advance(1h);
    EXPECT_GT(pj_get_timestamp() - start, 1h);
}

TEST(Clock, ElapsedTimeNeverWraps) {
    const pj_timestamp now = pj_get_timestamp();
    EXPECT_EQ(pj_elapsed_msec(now, now + 1999us), 1u);
    EXPECT_EQ(pj_elapsed_msec(now, now - 1s), 0u);
    // Fifty days are 4,320,000,000 ms, more than 32 bits hold, so the result stays at the maximum.
    // A time that runs backwards gives 0.
    EXPECT_EQ(pj_elapsed_msec(now, now + 50 * 24h), UINT32_MAX);
    EXPECT_GT(now - pj_timestamp{}, 24h);
}

TEST(TimerHeap, FiresWhatIsDueInOrder) {
    pj_clock_freeze();
    pj_timer_heap_t heap(3);
    std::string fired;
    pj_timer_entry late{[&] { fired += "late "; }};
    pj_timer_entry early{[&] { fired += "early "; }};
    pj_timer_entry middle{[&] {
        fired += "middle ";
        heap.stop();
    }};
    pj_timer_entry one_too_many;
    const pj_timestamp now = pj_get_timestamp();
    EXPECT_EQ(heap.schedule(late, now + 3s), PJ_SUCCESS);
    // An entry that is still waiting can't be scheduled again, and the refusal leaves its old time
    // in force.
    EXPECT_EQ(heap.schedule(late, now), PJ_EINVALIDOP);
    EXPECT_EQ(heap.schedule(early, now + 1s), PJ_SUCCESS);
    EXPECT_EQ(heap.schedule(middle, now + 2s), PJ_SUCCESS);
    EXPECT_EQ(heap.schedule(one_too_many, now), PJ_ETOOMANY);

    pj_clock_advance(5s);
    heap.run();
    // All three are due after 5 s, but middle stops the heap, so run returns before late.
    EXPECT_EQ(fired, "early middle ");
}

TEST(TimerHeap, AnEarlierEntryOrAStopEndsALongSleep) {
    pj_timer_heap_t heap(2);
    std::atomic<bool> fired = false;
    pj_timer_entry distant{[] { ADD_FAILURE(); }};
    pj_timer_entry near{[&] { fired = true; }};
    heap.schedule(distant, pj_get_timestamp() + 1h);
    const std::jthread runner([&] { heap.run(); });

    heap.schedule(near, pj_get_timestamp() + 5ms);
    EXPECT_TRUE(test::eventually([&] { return fired.load(); }));
    // Without this the runner, joined at the end of the scope, would sleep on for the hour of the
    // distant entry.
    heap.stop();
}

}  // namespace
