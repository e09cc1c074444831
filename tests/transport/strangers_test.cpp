// What a stranger on the path can do with forged answers, replayed requests and floods, on real
// sockets: a side, and probes that play its peer, its relays and the stranger.

#include "tests/transport/probe.h"

using namespace testing;

namespace test {
namespace {

class Strangers : public Test {
protected:
    static inline const Bytes kToken = bytes_of("token");

    void begin(Side::Options options) {
        side.emplace(options);
        tl_transport_p2p_set_local_key(side->tp, kOurKey);
        tl_transport_p2p_set_remote_key(side->tp, kPeerKey);
        ASSERT_EQ(pjmedia_transport_media_start(side->base), PJ_SUCCESS);
    }

    pj_sockaddr_in host() { return side->local_cands().at(0).address; }

    /// Returns once the side has dealt with all that was sent to it so far.
    void settle() {
        marker_.send(kMarker, host());
        ASSERT_TRUE(eventually([&] {
            std::vector<Bytes> arrived = side->take_rtcp();
            const bool done = std::erase(arrived, kMarker) > 0;
            std::ranges::move(arrived, std::back_inserter(arrived_rtcp));
            return done;
        }));
    }

    /// Moves the clock on by one step of the worker, and gives the events so far but for the ticks.
    std::vector<Event> events(std::chrono::milliseconds time = 100ms) {
        settle();
        pj_clock_advance(time);
        side->await_worker();
        std::vector<Event> events = side->take_events();
        std::erase(events, Event{TP_P2P_EVENT_TICK});
        return events;
    }

    /// Binds to the relays, and gives the requests that each received.
    std::vector<std::vector<Bytes>> bind(const std::vector<Probe*>& relays) {
        std::vector<pj_sockaddr_in> addresses;
        addresses.reserve(relays.size());
        for (const Probe* relay : relays) addresses.push_back(relay->address());
        side->set_relays(addresses, {kToken});
        events();
        std::vector<std::vector<Bytes>> requests;
        requests.reserve(relays.size());
        for (Probe* relay : relays) requests.push_back(relay->await(2));
        return requests;
    }

    CapturedLog log;
    std::optional<Side> side;
    std::vector<Bytes> arrived_rtcp;  ///< what the stream has had of it

private:
    static inline const Bytes kMarker = hex("80cc0002 6d61726b");  // "mark"
    Probe marker_;
};

TEST_F(Strangers, OnlyTheAnswerToTheLatestBindCounts) {
    begin({.is_caller = false});
    Probe dead_relay;
    Probe relay;
    const auto requests = bind({&dead_relay, &relay});
    const pj_sockaddr_in dead = dead_relay.address();
    const tp_p2p_relay_latency peer_latencies[] = {{dead, 10}, {relay.address(), 10}};
    tl_transport_p2p_set_peer_relay_latency(side->tp, peer_latencies);
    relay.send(bind_response_to(requests[1][0], 30), host());
    EXPECT_THAT(events(), ElementsAre(Event{TP_P2P_EVENT_RELAY_ELECTION, relay.address(), 40},
                                      Event{TP_P2P_EVENT_RELAY_ACTIVE}));

    // From the dead relay's address, with an earlier time than its answer could have.
    Bytes forged = bind_response_to(requests[0][0], -1000, "127.6.6.6");
    forged[19] ^= 1;
    dead_relay.send(forged, host());
    EXPECT_THAT(events(4s), IsEmpty());
    EXPECT_THAT(side->local_cands(), SizeIs(1));

    const Bytes answer = bind_response_to(dead_relay.await(2).at(0), -1000, "127.6.6.6");
    dead_relay.send(bind_response_to(requests[0][0], -1000, "127.6.6.6"), host());
    EXPECT_THAT(events(), IsEmpty()) << "an answer to the try before";

    dead_relay.send(answer, host());
    EXPECT_THAT(events(), ElementsAre(Event{TP_P2P_EVENT_SRFLX_CAND, address("127.6.6.6", 4321), 1},
                                      Event{TP_P2P_EVENT_RELAY_ELECTION, dead, -990}));
}

TEST_F(Strangers, ABindRequestTakesOneAnswer) {
    begin({});
    Probe relay;
    const auto requests = bind({&relay});
    // Someone who saw the request answers first, with seven others after, each naming another
    // address; the relay's own answers to both copies come last.
    for (int i = 1; i <= 8; ++i) {
        const std::string mapped = "127.6.6." + std::to_string(i);
        relay.send(bind_response_to(requests[0][0], 20 + i, mapped.c_str()), host());
    }
    for (const Bytes& request : requests[0]) relay.send(bind_response_to(request, 90), host());

    EXPECT_THAT(events(), ElementsAre(Event{TP_P2P_EVENT_SRFLX_CAND, address("127.6.6.1", 4321), 1},
                                      Event{TP_P2P_EVENT_RELAY_LATENCY, relay.address(), 21}));
    EXPECT_THAT(side->local_cands(),
                ElementsAre(Field(&tp_p2p_cand::has_socket, 1),
                            Field(&tp_p2p_cand::address, address("127.6.6.1", 4321))));
}

TEST_F(Strangers, ARequestReplayedFromElsewhereIsNotAnswered) {
    begin({});
    Probe peer;
    peer.send(peer_request(), host());
    EXPECT_THAT(peer.await(1), ElementsAre(SizeIs(44)));

    std::vector<std::unique_ptr<Probe>> eavesdroppers;
    for (int i = 0; i < 7; ++i) {
        eavesdroppers.push_back(std::make_unique<Probe>());
        eavesdroppers.back()->send(peer_request(), host());
        eavesdroppers.back()->send(rtp(), host());
    }
    peer.send(peer_request(), host());
    EXPECT_THAT(peer.await(1), SizeIs(1)) << "a retransmission is answered";

    EXPECT_THAT(side->remote_cands(), ElementsAre(FieldsAre(peer.address(), 1, 0, nullptr)));
    EXPECT_THAT(events(), IsEmpty()) << "nothing from them counts as the peer's";
    EXPECT_THAT(side->take_rtp(), SizeIs(7)) << "but SRTP judges it";
    EXPECT_EQ(side->add_remote(address("127.0.1.1", 5000), 2), PJ_SUCCESS);
    EXPECT_EQ(log.count("Error: Ignoring a request answered before"), 1u);
    for (const auto& eavesdropper : eavesdroppers) {
        eavesdropper->send(kToken, eavesdropper->address());
        EXPECT_THAT(eavesdropper->await(1), ElementsAre(kToken)) << "and no answer before it";
    }
}

TEST_F(Strangers, AFloodOfRtcpCrowdsOutNoOtherEvent) {
    begin({});
    Probe peer;
    Probe relay;
    side->add_remote(peer.address(), 2);
    const auto requests = bind({&relay});
    peer.send(rtcp(208), host());
    for (int i = 0; i < 40; ++i) peer.send(rtcp(200 + i % 10), host());
    relay.send(bind_response_to(requests[0][0], 25), host());

    EXPECT_THAT(events(), ElementsAre(Event{TP_P2P_EVENT_RTCP_RECEIVED, {}, 200},
                                      Event{TP_P2P_EVENT_RX_STARTED},
                                      Event{TP_P2P_EVENT_RELAY_LATENCY, relay.address(), 25}));
    EXPECT_EQ(log.count("cbq full"), 0u);
    EXPECT_THAT(arrived_rtcp, SizeIs(41)) << "the stream has had them all";

    peer.send(rtcp(208), host());
    EXPECT_THAT(events(), ElementsAre(Event{TP_P2P_EVENT_RTCP_RECEIVED, {}, 208}));
}

TEST_F(Strangers, AFloodOfBadDatagramsIsLoggedThinly) {
    begin({});
    Probe stranger;
    Bytes forged = peer_request();
    forged.back() ^= 1;
    for (int burst = 0; burst < 10; ++burst) {  // no more at once than a socket holds
        for (int i = 0; i < 100; ++i) stranger.send(forged, host());
        settle();
    }
    stranger.send({}, host());
    settle();
    EXPECT_EQ(log.count("integrity check failed"), 2u) << "the first, and the 501st";
    EXPECT_EQ(log.count("bytes_read: 0,"), 1u) << "each kind keeps its first";
}

}  // namespace
}  // namespace test
