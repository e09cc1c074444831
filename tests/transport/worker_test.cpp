/*
 * Checks how the transport's worker thread hands queued events to the callback: how many can wait,
 * at which step they are given, and what a stop, a restart or an end does while the callback runs.
 * The fixture connects one side to a peer on a scripted network. Events are put straight into the
 * transport's queue and reach the callback when a test moves the clock while a worker is running.
 * Where a test must catch the worker inside the callback, promises hold the two threads in step.
 */
#include <future>

#include "tests/transport/side.h"

using namespace testing;

namespace test {
namespace {

class Worker : public Scripted {
protected:
    Worker() {
        begin();
        connect(kPeer);
        network.receive(rtp(), kPeer);
        events();
    }

    /// Queues the events RTCP_RECEIVED with these types, and nothing else. Arriving packets would
    /// queue just one.
    void queue(std::initializer_list<uint16_t> types) {
        for (const uint16_t type : types) {
            side->tp->events.post_callback_event({TP_P2P_EVENT_RTCP_RECEIVED, type});
        }
    }
    std::vector<int> given() {
        std::vector<int> types;
        for (const Event& event : side->take_events()) types.push_back(event.value);
        return types;
    }
};

TEST_F(Worker, TheQueueKeepsThirtyOneEventsInOrderThroughAStopAndAReset) {
    pjmedia_transport_media_stop(side->base);
    std::vector<int> expected;
    for (int i = 0; i < 32; ++i) {
        expected.push_back(200 + i % 10);
        queue({static_cast<uint16_t>(expected.back())});
    }
    // The 32nd event, 201 for i = 31, found 31 waiting and was refused. The expected list
    // therefore ends with 200, from i = 30.
    expected.pop_back();
    EXPECT_EQ(log.count("cbq full, cannot post callback events"), 1u);
    run();
    EXPECT_THAT(given(), IsEmpty());

    // The stopped transport gave nothing, but the queue kept its content, so the new worker
    // delivers it all.
    side->restart();
    run();
    EXPECT_EQ(given(), expected);
}

TEST_F(Worker, ATickAndAnRtcpEventWaitOnceEachHoweverLongTheWorkerIsStopped) {
    pjmedia_transport_media_stop(side->base);
    // 40 ticks and 80 RTCP packets, far more than the 31 places, so queueing each would fill the
    // queue and show in the log.
    for (int second = 0; second < 40; ++second) {
        network.receive(rtcp(201), kPeer);
        network.receive(rtcp(208), kPeer);
        jump(1s);
    }
    EXPECT_EQ(log.count("cbq full"), 0u);

    tl_transport_p2p_start(side->tp);
    run();
    // The event that waits keeps its type: it says 201 although 208 came last.
    EXPECT_THAT(
        side->take_events(),
        UnorderedElementsAre(Event{TP_P2P_EVENT_TICK}, Event{TP_P2P_EVENT_RTCP_RECEIVED, {}, 201}));
}

TEST_F(Worker, ALateStepDoesNotDelayTheNext) {
    queue({200});
    jump(99ms);
    EXPECT_THAT(given(), IsEmpty());
    // The clock is now at 170 ms, so the step due at 100 runs 70 late. The next is still due at
    // 200 and not at 270, which is why 30 ms are enough below.
    jump(71ms);
    EXPECT_THAT(given(), ElementsAre(200));
    queue({201});
    jump(30ms);
    EXPECT_THAT(given(), ElementsAre(201));
}

// The clock stands still, so a stop that waited for the next step would never return.
TEST_F(Worker, ThereIsOneAndItCallsTheHookAsItEnds) {
    // The hook is given as a lambda without captures, so its counter has to be static. It is set
    // back to 0 as it is read, for the case that the test is repeated.
    static std::atomic<int> exits;
    side.emplace(Side::Options{});
    tl_transport_p2p_set_thread_exit_hook(side->tp, [] { ++exits; });
    tl_transport_p2p_start(side->tp);
    pjmedia_transport_media_start(side->base);
    pjmedia_transport_media_stop(side->base);
    pjmedia_transport_media_stop(side->base);
    // Two starts and two stops, but one exit: the second start added no worker, and the second
    // stop found none.
    EXPECT_EQ(exits.exchange(0), 1);
}

TEST_F(Worker, NothingButAStopWaitsForTheEventCallback) {
    std::promise<void> entered;
    std::promise<void> may_leave;
    side->on_event = [&](const Event&) {
        // A promise can be fulfilled only once, so the test queues a single event.
        entered.set_value();
        may_leave.get_future().wait();
    };
    queue({200});
    pj_clock_advance(100ms);
    entered.get_future().wait();

    // The worker is stuck in the callback from here to the end, yet sending, adding a candidate
    // and answering a request all have to return.
    EXPECT_THAT(send_and_see(), ElementsAre(kPeer));
    EXPECT_EQ(side->add_remote(kStranger, 1), PJ_SUCCESS);
    network.receive(peer_request(), kPeer);
    EXPECT_THAT(network.take_sent(), SizeIs(1));

    // On a thread of its own, as it blocks until the callback is let go. The future from
    // std::async waits in its destructor, so the stop is over before the promises are gone.
    auto stop = std::async(std::launch::async, pjmedia_transport_media_stop, side->base);
    EXPECT_EQ(stop.wait_for(50ms), std::future_status::timeout);
    may_leave.set_value();
}

TEST_F(Worker, TheCallbackMayRestartTheTransport) {
    std::atomic<bool> restarted = false;
    side->on_event = [&](const Event& event) {
        if (event.value != 200) return;
        side->restart();
        restarted = true;
    };
    queue({200, 201});
    pj_clock_advance(100ms);
    ASSERT_TRUE(eventually([&] { return restarted.load(); }));

    // Only 200 restarts the transport. 201 was still queued then and must come afterwards, once
    // and in order.
    EXPECT_THAT(destinations(run()), ElementsAre(kPeer));
    EXPECT_THAT(given(), ElementsAre(200, 201));
}

TEST_F(Worker, AStopOutlastsAStartFromTheCallbackThatItWaitsFor) {
    std::promise<void> entered;
    side->on_event = [&](const Event&) {
        entered.set_value();
        // Waits until the stop on the test's thread has detached the worker. The start below thus
        // falls in the middle of that stop, and the stop has to win.
        EXPECT_TRUE(eventually([&] {
            const std::scoped_lock lock(side->tp->wt_mutex);
            return !side->tp->worker;
        }));
        tl_transport_p2p_start(side->tp);
    };
    queue({200});
    pj_clock_advance(100ms);
    entered.get_future().wait();

    pjmedia_transport_media_stop(side->base);
    const std::scoped_lock lock(side->tp->wt_mutex);
    EXPECT_FALSE(side->tp->worker) << "a worker runs on after the stop";
    EXPECT_FALSE(side->tp->worker_thread.joinable());
}

TEST_F(Worker, TheCallbackMayDestroyTheTransport) {
    side->on_event = [&](const Event&) {
        side->end();
        // One pool stays in use while the callback is on the stack and is given back after it
        // returns. 201 is never delivered.
        EXPECT_EQ(side->pools.pools_in_use, 1u) << "the step is still running";
    };
    queue({200, 201});
    pj_clock_advance(100ms);
    ASSERT_TRUE(eventually([&] { return side->pools.pools_in_use == 0; }));
    EXPECT_THAT(given(), ElementsAre(200));
}

TEST_F(Worker, SoMayTheCallbackForAnEventThatIsGivenDirectly) {
    begin({.is_caller = false});
    bind(10, 20);
    side->on_event = [&](const Event&) { side->end(); };
    const tp_p2p_relay_latency latency{kRelayA, 5};
    // The event is raised inside this call and not by the worker, so the transport is ended while
    // one of its own functions runs. The 15 is the side's own 10 for the relay plus the peer's 5.
    tl_transport_p2p_set_peer_relay_latency(side->tp, {&latency, 1});
    EXPECT_THAT(side->take_events(), ElementsAre(Event{TP_P2P_EVENT_RELAY_ELECTION, kRelayA, 15}));
}

}  // namespace
}  // namespace test
