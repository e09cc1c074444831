// Two sides on real sockets whose direct path is a line that holds every datagram for the same
// time by the test's clock. The clock moves from one thing that is due to the next: a step of
// either worker, or the end of a datagram's time on the line.

#include <deque>

#include "tests/transport/probe.h"

using namespace testing;

namespace test {
namespace {

struct Path {
    std::chrono::milliseconds delay;  ///< one way
    std::chrono::milliseconds phase;  ///< of the called side's worker steps behind the caller's
};

void PrintTo(const Path& path, std::ostream* out) {
    *out << path.delay.count() << " ms one way, steps " << path.phase.count() << " ms apart";
}

/// Like `eventually`, but without its sleeps: the test waits thousands of times.
[[nodiscard]] bool soon(auto condition) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class DirectPath : public TestWithParam<Path> {
protected:
    static constexpr auto kMediaInterval = 1s;

    DirectPath() {
        start(caller, 1, 2);
        pj_clock_advance(GetParam().phase);
        start(callee, 2, 1);
    }

    struct Checks {
        int requests = 0;
        int responses = 0;
        bool operator==(const Checks&) const = default;
    };

    /// Runs the call for that long, with a packet of media from each side every second.
    void run(std::chrono::milliseconds time) {
        const pj_timestamp end = pj_get_timestamp() + time;
        for (;;) {
            const std::array steps{next_step(caller), next_step(callee)};
            const pj_timestamp next = std::min({steps[0], steps[1], next_release()});
            if (next > end) break;
            pj_clock_advance(next - pj_get_timestamp());
            if (steps[0] == next) take_step(caller, next);
            if (steps[1] == next) take_step(callee, next);
            settle();
        }
        pj_clock_advance(end - pj_get_timestamp());
    }

    bool both_direct() const {
        return caller.dest_kind() == TL_CALL_TRANSPORT_P2P &&
               callee.dest_kind() == TL_CALL_TRANSPORT_P2P;
    }

    /// What each side has sent so far: the caller's, then the callee's.
    std::pair<Checks, Checks> checks() {
        const std::scoped_lock lock(mutex_);
        return {checks_[0], checks_[1]};
    }

    CapturedLog log;
    Side caller{{.is_caller = true}};
    Side callee{{.is_caller = false}};

private:
    struct Held {
        pj_timestamp due;
        Bytes bytes;
        pj_sockaddr_in destination;
    };

    void start(Side& side, uint8_t own_key, uint8_t peer_key) {
        tl_transport_p2p_set_local_key(side.tp, Bytes(16, own_key));
        tl_transport_p2p_set_remote_key(side.tp, Bytes(16, peer_key));
        hosts_.push_back(side.local_cands().at(0).address);
        ASSERT_EQ(side.add_remote(line_.address(), 2), PJ_SUCCESS);
        ASSERT_EQ(pjmedia_transport_media_start(side.base), PJ_SUCCESS);
    }

    static pj_timestamp next_step(Side& side) {
        const std::scoped_lock lock(side.tp->wt_mutex);
        return side.tp->worker->step.due;
    }

    /// Waits for the step, and sends media after it when that is due.
    void take_step(Side& side, pj_timestamp now) {
        ASSERT_TRUE(soon([&] { return next_step(side) > now; }));
        pj_timestamp& last_media = last_media_[&side == &callee];
        if (now - last_media < kMediaInterval) return;
        last_media = now;
        side.send();
    }

    pj_timestamp next_release() {
        const std::scoped_lock lock(mutex_);
        return held_.empty() ? pj_timestamp::max() : held_.front().due;
    }

    /// Passes on what is due until nothing more is, and each side has dealt with what it got.
    void settle() {
        for (;;) {
            drain_the_line();
            std::vector<Held> due;
            {
                const std::scoped_lock lock(mutex_);
                while (!held_.empty() && held_.front().due <= pj_get_timestamp()) {
                    due.push_back(std::move(held_.front()));
                    held_.pop_front();
                }
            }
            if (due.empty()) return;
            for (const Held& datagram : due) line_.send(datagram.bytes, datagram.destination);
            for (Side* side : {&caller, &callee}) drain(*side);
        }
    }

    // Each receiver works in order, so once it has dealt with a marker it is done with all before.

    void drain_the_line() {
        const int before = markers_seen_;
        marker_.send(kMarker, line_.address());
        ASSERT_TRUE(soon([&] { return markers_seen_ > before; }));
    }

    void drain(Side& side) {
        marker_.send(kMarker, side.local_cands().at(0).address);
        ASSERT_TRUE(soon([&] { return !side.take_rtcp().empty(); }));
    }

    void hold(std::span<const uint8_t> bytes, const pj_sockaddr_in& source) {
        if (source == marker_.address()) {
            ++markers_seen_;
            return;
        }
        const auto from = std::ranges::find(hosts_, source);
        ASSERT_NE(from, hosts_.end()) << "from a stranger";
        const size_t sender = from - hosts_.begin();

        const std::scoped_lock lock(mutex_);
        if (tp_p2p::is_check_msg(bytes)) {
            const auto type = tp_p2p::message_type(bytes);
            ++(type == tp_p2p::kCheckRequest ? checks_[sender].requests
                                             : checks_[sender].responses);
        }
        held_.push_back({pj_get_timestamp() + GetParam().delay,
                         {bytes.begin(), bytes.end()},
                         hosts_[1 - sender]});
    }

    static inline const Bytes kMarker = rtcp(204);
    std::vector<pj_sockaddr_in> hosts_;  ///< the caller's, then the callee's
    std::array<pj_timestamp, 2> last_media_{};
    std::atomic<int> markers_seen_ = 0;
    std::mutex mutex_;
    std::deque<Held> held_;
    std::array<Checks, 2> checks_;
    Probe marker_;
    Probe line_{[this](auto bytes, auto& source, auto) { hold(bytes, source); }};
};

TEST_P(DirectPath, ChecksEndWithSuccessEvenWhenTheyCross) {
    run(1s);
    ASSERT_TRUE(both_direct());
    const auto [by_caller, by_callee] = checks();
    for (const Checks& sent : {by_caller, by_callee})
        EXPECT_THAT(sent.requests, AllOf(Ge(1), Le(2)));
    EXPECT_EQ(by_caller.responses, by_callee.requests);
    EXPECT_EQ(by_callee.responses, by_caller.requests);

    run(59s);
    EXPECT_TRUE(both_direct());
    EXPECT_EQ(checks(), std::pair(by_caller, by_callee)) << "checks after success";
}

INSTANTIATE_TEST_SUITE_P(Paths, DirectPath,
                         Values(Path{2ms, 0ms}, Path{2ms, 1ms}, Path{10ms, 0ms}, Path{25ms, 20ms},
                                Path{40ms, 0ms}, Path{40ms, 35ms}, Path{40ms, 60ms},
                                Path{20ms, 95ms}));

}  // namespace
}  // namespace test
