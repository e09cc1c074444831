// Two transports and their relays on real sockets, with the test as call control and as the clock.

#include <list>
#include <thread>

#include "host/relay/relay.h"
#include "tests/transport/probe.h"

using namespace testing;

namespace test {
namespace {

class TwoSides : public Test {
protected:
    TwoSides() {
        for (Side* side : {&caller, &callee}) {
            tl_transport_p2p_set_local_key(side->tp, Bytes(16, side == &caller));
            tl_transport_p2p_set_remote_key(side->tp, Bytes(16, side != &caller));
            pjmedia_transport_media_start(side->base);
        }
    }

    /// Returns their addresses.
    std::vector<pj_sockaddr_in> add_relays(std::initializer_list<int> latencies_ms) {
        std::vector<pj_sockaddr_in> addresses;
        for (const int latency : latencies_ms) {
            relays.emplace_back(host::Relay::Options{.clock_lead = latency * 1ms});
            addresses.push_back(address("127.0.0.1", relays.back().port()));
        }
        for (Side* side : {&caller, &callee}) side->set_relays(addresses, {bytes_of("token")});
        return addresses;
    }

    Side& peer_of(const Side& side) { return &side == &caller ? callee : caller; }

    void announce_candidates(Side& side) {
        tl_transport_p2p_add_remote_cands(peer_of(side).tp, side.local_cands());
    }

    /// Makes the direct path lead through the router, which the test can switch off.
    void announce_router() {
        for (Side* side : {&caller, &callee}) side->add_remote(router.address(), 2);
    }

    /// Runs the call until a packet sent by each side reaches the other in the given way.
    [[nodiscard]] bool media_flows(tl_call_transport_kind kind) {
        for (auto time = 0ms; time < 30s; time += 100ms) {
            if (step() && uses(caller, kind) && uses(callee, kind)) return true;
        }
        return false;
    }

    static bool uses(const Side& side, tl_call_transport_kind kind) {
        return side.dest_kind() == kind && tl_transport_p2p_get_src_kind(side.tp) == kind;
    }

    /// 100 ms of the call. Says whether each side's packet reached the other.
    bool step() {
        pj_clock_advance(100ms);
        for (Side* side : {&caller, &callee}) side->await_worker();
        for (Side* side : {&caller, &callee}) {
            for (const Event& event : side->take_events()) signal(peer_of(*side), event);
        }
        const Bytes packet = rtp(100, ++steps_);
        for (Side* side : {&caller, &callee}) side->send(packet);

        // Time must not outrun the packets: a request and its answer each cross the middle once.
        int arrivals = 0;
        for (int crossing = 0; crossing < 2; ++crossing) {
            drain_the_middle();
            for (Side* side : {&caller, &callee}) arrivals += drain(*side, packet);
        }
        return arrivals == 2;
    }

    CapturedLog log;
    std::list<host::Relay> relays;
    Side caller{{.is_caller = true}};
    Side callee{{.is_caller = false}};
    std::atomic<bool> router_on = true;

private:
    static void signal(Side& to, const Event& event) {
        const tp_p2p_relay_latency relay{event.address, event.value};
        if (event.code == TP_P2P_EVENT_RELAY_LATENCY) {
            tl_transport_p2p_set_peer_relay_latency(to.tp, {&relay, 1});
        } else if (event.code == TP_P2P_EVENT_RELAY_ELECTION) {
            tl_transport_p2p_set_elected_relay(to.tp, relay);
        }
    }

    void route(std::span<uint8_t> bytes, const pj_sockaddr_in& source) {
        const auto host_of = [](Side& side) { return side.local_cands().at(0).address; };
        if (source == marker_.address()) {
            router.send(bytes, source);
        } else if (router_on) {
            router.send(bytes, host_of(source == host_of(caller) ? callee : caller));
        }
    }

    // Each receiver works in order, so once it has dealt with a marker it is done with all before.

    void drain_the_middle() {
        marker_.send(kMarker, router.address());
        marker_.await(1);
        for (host::Relay& relay : relays) {
            const int dropped = relay.counts().dropped;
            marker_.send(kMarker, address("127.0.0.1", relay.port()));
            EXPECT_TRUE(eventually([&] { return relay.counts().dropped > dropped; }));
        }
    }

    /// How often `packet` was among the arrivals.
    int drain(Side& side, const Bytes& packet) {
        marker_.send(kMarker, side.local_cands().at(0).address);
        EXPECT_TRUE(eventually([&] { return !side.take_rtcp().empty(); }));
        const std::vector<Bytes> arrivals = side.take_rtp();
        for (const Bytes& it : arrivals) EXPECT_EQ(it, rtp(it.size(), it.back())) << "not whole";
        return static_cast<int>(std::ranges::count(arrivals, packet));
    }

    static inline const Bytes kMarker = rtcp();
    uint8_t steps_ = 0;
    Probe marker_;
    Probe router{[this](auto bytes, auto& source, auto) { route(bytes, source); }};
};

TEST_F(TwoSides, ConnectDirectlyEvenIfOnlyOneKnowsTheOthersAddress) {
    announce_candidates(caller);
    ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_P2P));
    EXPECT_EQ(tl_transport_p2p_get_remote_dest(caller.tp), callee.local_cands().at(0).address);
    EXPECT_EQ(tl_transport_p2p_get_remote_src(callee.tp), caller.local_cands().at(0).address);
}

TEST_F(TwoSides, MeetAtTheBestOfThreeRelaysWhenChecksCannotPass) {
    tl_transport_p2p_set_remote_key(caller.tp, Bytes(16, 7));
    tl_transport_p2p_set_remote_key(callee.tp, Bytes(16, 7));
    announce_candidates(caller);
    announce_candidates(callee);
    const auto addresses = add_relays({40, 10, 25});
    ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_UDP_RELAY));
    for (int i = 0; i < 10; ++i) step();
    for (const Side* side : {&caller, &callee}) {
        EXPECT_EQ(tl_transport_p2p_get_remote_dest(side->tp), addresses[1]);
    }

    caller.end();
    for (host::Relay& relay : relays) {
        EXPECT_TRUE(eventually([&] { return relay.counts().unbinds == 1; }));
    }
}

TEST_F(TwoSides, GoBackToTheRelayWhileTheDirectPathIsDead) {
    add_relays({10});
    announce_router();
    ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_P2P));
    router_on = false;
    ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_UDP_RELAY));
    router_on = true;
    ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_P2P));
}

TEST_F(TwoSides, FailOverWithMediaFlowingBothWaysAgain) {
    const auto addresses = add_relays({10, 50});
    for (int i = 0; i < 10; ++i) step();
    ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_UDP_RELAY));
    ASSERT_EQ(tl_transport_p2p_get_remote_dest(caller.tp), addresses[0]);

    relays.front().set_conditions({.silent = true});
    ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_UDP_RELAY));
    for (const Side* side : {&caller, &callee}) {
        EXPECT_EQ(tl_transport_p2p_get_remote_dest(side->tp), addresses[1]);
    }
}

TEST_F(TwoSides, ReconnectAfterAResetOnEitherSide) {
    add_relays({10, 50});
    ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_UDP_RELAY));
    for (Side* side : {&caller, &callee}) {
        side->restart();
        ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_UDP_RELAY));
    }
    announce_candidates(caller);
    ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_P2P));
    for (Side* side : {&caller, &callee}) {
        side->restart();
        announce_candidates(*side);
        ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_P2P));
    }
}

TEST_F(TwoSides, StayDirectThroughTwelveNetworkChangesOfThePeer) {
    add_relays({10});
    announce_candidates(caller);
    ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_P2P));
    for (int change = 1; change <= 12; ++change) {
        callee.restart();
        announce_candidates(callee);
        ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_P2P)) << "after change " << change;
        EXPECT_EQ(tl_transport_p2p_get_remote_dest(caller.tp), callee.local_cands().at(0).address);
    }
}

TEST_F(TwoSides, PacketsStayWholeWhileOtherThreadsSortAndReset) {
    add_relays({10});
    announce_candidates(callee);
    std::atomic<int> allowance = 0;  // keeps the senders from flooding the socket
    const auto keep_sending = [&](const std::stop_token& stop, uint8_t size) {
        for (; !stop.stop_requested(); std::this_thread::sleep_for(50us)) {
            if (allowance-- <= 0) continue;
            EXPECT_THAT(caller.send(rtp(size, size)), AnyOf(PJ_SUCCESS, PJ_EBUG));
        }
    };
    const std::jthread one(keep_sending, 60);
    const std::jthread other(keep_sending, 200);

    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_P2P));
        for (const int priority : {1, 3, 2}) {
            allowance = 20;
            caller.add_remote(callee.local_cands().at(0).address, priority);
            step();
        }
        allowance = 40;
        ASSERT_TRUE(eventually([&] { return allowance < 40; }));
        caller.restart();
        announce_candidates(caller);
    }
}

}  // namespace
}  // namespace test
