/*
 * Sends and injects media over a scripted network to see which way packets take, and what the
 * stream and the event list get from arrivals. A working direct pair is preferred, an elected
 * relay is the fallback, and errors or silence move the traffic between them. Many steps depend on
 * the moment a send happens, because silence is noticed on sending, so jumps of the clock and
 * calls to send cannot be swapped freely.
 */
#include <random>

#include "tests/transport/side.h"

using namespace testing;

namespace test {
namespace {

class MediaPath : public Scripted {
protected:
    static inline const Event kStarted{TP_P2P_EVENT_RX_STARTED};
    static inline const Event kStopped{TP_P2P_EVENT_RX_STOPPED};

    MediaPath() { begin(); }

    void connect_directly() {
        connect(kPeer);
        // Takes away the events of connecting, so that a test's later expectations start from an
        // empty list.
        events();
    }
    auto source() const {
        return std::pair(tl_transport_p2p_get_remote_src(side->tp),
                         tl_transport_p2p_get_src_kind(side->tp));
    }
};

TEST_F(MediaPath, PacketsTakeTheBestWayThereIsAndAreCounted) {
    EXPECT_THAT(send_and_see(rtp(100)), IsEmpty());
    EXPECT_EQ(tl_transport_p2p_get_remote_dest(side->tp), std::nullopt);

    elect_relay_a();
    EXPECT_THAT(send_and_see(rtp(1024)), ElementsAre(kRelayA));
    // Through the relay 1024 bytes still go out and 1025 do not.
    EXPECT_THAT(send_and_see(rtp(1025)), IsEmpty());
    EXPECT_EQ(tl_transport_p2p_get_remote_dest(side->tp), kRelayA);

    connect_directly();
    pjmedia_transport_send_rtcp(side->base, rtcp());
    // The address given here is ignored: this packet goes to kPeer like the one before.
    pjmedia_transport_send_rtcp2(side->base, &kStranger, rtcp());
    EXPECT_THAT(destinations(network.take_sent()), ElementsAre(kPeer, kPeer));
    EXPECT_EQ(tl_transport_p2p_get_remote_dest(side->tp), kPeer);
    // Five packets count with 28 bytes added to each, 2165 + 140 = 2305 in all. The first, which
    // had no way to go, and the 1025-byte one are among them although neither was sent.
    EXPECT_EQ(tl_transport_p2p_get_tx_bytes(side->tp), 100u + 1024 + 1025 + 8 + 8 + 5 * 28);
}

TEST_F(MediaPath, ASendErrorFailsThePairButNotTheRelay) {
    const pj_sockaddr_in second = address("127.0.1.2", 5002);
    elect_relay_a();
    connect(kPeer, 2);
    connect(second, 1);
    // The better pair breaks first and hands over to the second, which hands over to the relay.
    // The packet that meets the error is not sent again another way: its send returns the error,
    // and the next packet takes the new path.
    for (const auto& [broken, next] : {std::pair{kPeer, second}, {second, kRelayA}}) {
        network.make_unreachable(broken);
        EXPECT_EQ(side->send(), FakeSockets::kUnreachable);
        EXPECT_THAT(send_and_see(), ElementsAre(next));
    }

    network.make_unreachable(kRelayA);
    // The relay has no fallback and is kept through a thousand errors, so media flows again as
    // soon as it can be reached. The log must not grow with them: it holds two such lines after
    // all these failures.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(side->send(), FakeSockets::kUnreachable);
    EXPECT_EQ(log.count("send_rtp: sendto returns"), 2u);
    network.make_unreachable({});
    EXPECT_THAT(send_and_see(), ElementsAre(kRelayA));
    EXPECT_THAT(run(), IsEmpty()) << "failed pairs are not checked again";
}

TEST_F(MediaPath, APairThatIsSilentForFiveSecondsIsLeftAndCheckedAgain) {
    elect_relay_a();
    connect_directly();
    network.receive(rtp(), kPeer);
    jump(4999ms);
    // Media from the relay is no sign of life for the direct pair, whose 5 seconds go on running.
    network.receive(rtp(), kRelayA);
    side->send();
    jump(1ms);
    // At exactly 5000 ms the send that notices the silence still goes to kPeer; the one after it
    // takes the relay. Unlike a pair that failed with an error, this one is then checked again.
    EXPECT_THAT(send_and_see(), ElementsAre(kPeer));
    EXPECT_THAT(send_and_see(), ElementsAre(kRelayA));
    EXPECT_THAT(destinations(run()), ElementsAre(kPeer));
}

TEST_F(MediaPath, DuplicatesAndSimulatedLoss) {
    elect_relay_a();
    EXPECT_EQ(tl_transport_p2p_set_resend_pct(side->tp, 101), PJ_EINVAL);
    tl_transport_p2p_set_resend_pct(side->tp, 100);
    EXPECT_THAT(send_and_see(), ElementsAre(kRelayA, kRelayA));
    tl_transport_p2p_set_resend_pct(side->tp, 25);
    for (int i = 0; i < 4000; ++i) side->send();
    // 4000 packets and a quarter of them twice make 5000. The standard deviation is the root of
    // 4000 * 0.25 * 0.75, about 27.
    EXPECT_NEAR(network.take_sent().size(), 5000, 250);  // nine standard deviations
    tl_transport_p2p_set_resend_pct(side->tp, 0);

    EXPECT_EQ(pjmedia_transport_simulate_lost(side->base, PJMEDIA_DIR_ENCODING, 101), PJ_EINVAL);
    pjmedia_transport_simulate_lost(side->base, PJMEDIA_DIR_ENCODING_DECODING, 100);
    // Setting both directions in one call logs a line for each.
    EXPECT_EQ(log.count("x pkt loss: 100%"), 2u);
    EXPECT_THAT(send_and_see(), SizeIs(1)) << "the way through the relay loses nothing";
    connect_directly();
    EXPECT_THAT(send_and_see(), IsEmpty());
    // Simulated loss spares RTCP, here on the way out and below on the way in.
    EXPECT_THAT(send_and_see(rtcp()), SizeIs(1));

    network.receive(rtp(), kPeer);
    network.receive(rtcp(), kPeer);
    EXPECT_THAT(side->take_rtp(), IsEmpty());
    EXPECT_THAT(side->take_rtcp(), SizeIs(1));
}

TEST_F(MediaPath, ArrivalsReachTheStreamAndGiveEvents) {
    const Event tick{TP_P2P_EVENT_TICK};
    connect_directly();
    network.receive(rtp(), kPeer);
    jump(999ms);
    network.receive(rtcp(209), kPeer);
    jump(1ms);
    // A packet of type 209 is taken for RTCP and gives an event, while 210 goes to the stream as
    // media without one.
    network.receive(rtcp(210), kPeer);
    run();
    EXPECT_THAT(side->take_events(),
                ElementsAre(tick, kStarted, Event{TP_P2P_EVENT_RTCP_RECEIVED, {}, 209}, tick));
    EXPECT_THAT(side->take_rtp(), ElementsAre(rtp(), rtcp(210)));
    EXPECT_THAT(side->take_rtcp(), ElementsAre(rtcp(209)));
    EXPECT_THAT(source(), Pair(kPeer, TL_CALL_TRANSPORT_P2P));

    // After detaching, arrivals are no longer handed to the stream.
    pjmedia_transport_detach(side->base, nullptr);
    network.receive(rtp(), kPeer);
    EXPECT_THAT(side->take_rtp(), IsEmpty());
}

TEST_F(MediaPath, MediaFromARelayCountsOnlyOnceOneIsActive) {
    bind(10, 20);
    network.receive(rtp(), kRelayB);
    EXPECT_THAT(side->take_rtp(), IsEmpty());

    // Electing relay A opens the way for media from relay B too, and the source reported is the
    // relay that really sent it.
    tl_transport_p2p_set_elected_relay(side->tp, {kRelayA, 20});
    network.receive(rtp(), kRelayB);
    EXPECT_THAT(side->take_rtp(), SizeIs(1));
    EXPECT_THAT(source(), Pair(kRelayB, TL_CALL_TRANSPORT_UDP_RELAY));
}

TEST_F(MediaPath, SilenceIsReportedOnTheNextSendUnlessThePeerHasPaused) {
    elect_relay_a();
    network.receive(rtp(), kRelayA);
    // The silence has lasted long enough, yet the list holds just the start: the stop waits for a
    // send. The second send below does not report it again.
    jump(5s);
    EXPECT_THAT(events(), ElementsAre(kStarted));
    side->send();
    side->send();
    network.receive(rtp(), kRelayA);
    EXPECT_THAT(events(), ElementsAre(kStopped, kStarted));

    tl_transport_p2p_on_stream_pause(side->tp, PJMEDIA_DIR_DECODING, true);
    jump(30s);
    side->send();
    // Resuming starts the count of silence afresh, so the 30 paused seconds do not make the next
    // send report a stop.
    tl_transport_p2p_on_stream_pause(side->tp, PJMEDIA_DIR_DECODING, false);
    side->send();
    EXPECT_THAT(events(), IsEmpty());
}

TEST_F(MediaPath, AStrangersPacketsReachTheStreamButAreNoSignOfLife) {
    elect_relay_a();
    // Packets from an unknown address are passed on, but they neither start reception nor become
    // the remote source.
    network.receive(rtp(), kStranger);
    network.receive(rtcp(), kStranger);
    side->send();
    run();
    EXPECT_THAT(side->take_rtp(), SizeIs(1));
    EXPECT_THAT(side->take_rtcp(), SizeIs(1));
    EXPECT_THAT(side->take_events(), IsEmpty());
    EXPECT_EQ(source().first, std::nullopt);
}

TEST_F(MediaPath, DatagramsOfEveryLengthChangeNothing) {
    elect_relay_a();
    connect_directly();
    // The generator has its default seed, so each run of the test uses the same bytes.
    std::mt19937 random;
    const struct {
        pj_sockaddr_in source;
        Bytes start;
    } shapes[] = {
        {kStranger, {}},
        {kStranger, hex("0001 0018 2112a442")},
        {kPeer, hex("0101 0018 2112a442")},
        {kRelayA, hex("0113 0018 2112a442")},
        {kRelayA, hex("0103 0018 2112a442 000000000000000000000000 0020 0008 0001 31f3 5e12a443")},
    };
    for (size_t size = 0; size <= 1500; ++size) {
        // The shape is copied each time round, then filled with random bytes up to the size or cut
        // down to it, so short sizes also try broken-off headers.
        for (auto [source, bytes] : shapes) {
            if (source == kPeer && size < 44 && size > 0) continue;  // that would be media
            while (bytes.size() < size) bytes.push_back(random());
            bytes.resize(size);
            network.receive(bytes, source);
        }
    }
    // A receive that ends in an error must change nothing either.
    network.receive({}, {}, pj_status_from_os(ECONNREFUSED));

    EXPECT_THAT(run(), IsEmpty());
    EXPECT_THAT(side->take_events(), IsEmpty());
    EXPECT_THAT(side->local_cands(), SizeIs(1));
    EXPECT_THAT(side->remote_cands(), SizeIs(1));
    EXPECT_THAT(send_and_see(), ElementsAre(kPeer));
}

}  // namespace
}  // namespace test
