/*
 * Plays the network by hand to one transport at a time and checks how it binds to relays, measures
 * them, elects one and leaves it again. Control follows one path: the relays are set, a step of
 * the frozen clock lets the worker send bind requests, forged answers give the side its own
 * latencies, and the peer's latencies or election then decide where packets go. Time and queued
 * events are the shared state, so the order of calls matters: `run()` and `events()` move the
 * clock by at least 100 ms, while `take_events()` and `take_sent()` leave it where it is.
 */
#include "protocol/helpers.h"
#include "tests/transport/side.h"

using namespace testing;

namespace test {
namespace {

class Relays : public Scripted {
protected:
    static constexpr Side::Options kCallee{.is_caller = false};
    // Holds the code alone, as `decode` keeps no data for this event, so equality still works.
    static inline const Event kRelayActive{TP_P2P_EVENT_RELAY_ACTIVE};

    static Event election(const pj_sockaddr_in& relay, int32_t sum) {
        return {TP_P2P_EVENT_RELAY_ELECTION, relay, sum};
    }
    // The 12-byte transaction id follows the type, the length and the cookie (2 + 2 + 4 bytes).
    // The message must be longer than 20 bytes, since both ends are found by indexing.
    static Bytes tid_of(const Bytes& message) { return {&message[8], &message[20]}; }
    static Bytes without_tid(Bytes message) {
        message.erase(message.begin() + 8, message.begin() + 20);
        return message;
    }

    void peer_measured(const std::vector<tp_p2p_relay_latency>& latencies) {
        EXPECT_EQ(tl_transport_p2p_set_peer_relay_latency(side->tp, latencies), PJ_SUCCESS);
    }
    pj_status_t peer_elected(const pj_sockaddr_in& relay, int32_t sum) {
        return tl_transport_p2p_set_elected_relay(side->tp, {relay, sum});
    }
};

TEST_F(Relays, BindsAndUnbindsOnTheWire) {
    // The attribute type tells the roles apart. The length 000e is 14: a 4-byte attribute header
    // and the 10 bytes of "token 0123", not padded to a multiple of four.
    for (const auto& [is_caller, attribute] : {std::pair{true, "4000"}, {false, "4001"}}) {
        const std::string rest =
            std::string("000e 2112a442") + attribute + "000a 746f6b656e2030313233";
        begin({.is_caller = is_caller});
        side->set_relays({kRelayA}, {kToken});
        // One try is two identical copies, and tries are 4 s apart. These forty steps therefore
        // hold the first try, and the next step brings the second.
        const Datagrams first = run(4s);
        ASSERT_THAT(destinations(first), ElementsAre(kRelayA, kRelayA));
        EXPECT_EQ(first[0].bytes, first[1].bytes);
        EXPECT_EQ(without_tid(first[0].bytes), hex("0003" + rest));
        Bytes tid = tid_of(first[0].bytes);
        EXPECT_EQ(tid[0] | tid[1], 0);

        // The expected id is moved on once for the second try and once more for the unbind, so the
        // two copies of a try share an id but separate requests do not.
        tl_call_increment_be(tid);
        EXPECT_EQ(tid_of(run().at(0).bytes), tid);

        // The unbind goes out within the call, as a single copy, so the clock need not move before
        // looking.
        relay_unbind(side->tp);
        const Datagrams unbind = network.take_sent();
        ASSERT_THAT(unbind, SizeIs(1));
        EXPECT_EQ(without_tid(unbind[0].bytes), hex("0800" + rest));
        tl_call_increment_be(tid);
        EXPECT_EQ(tid_of(unbind[0].bytes), tid);
    }
}

TEST_F(Relays, EachGetsItsOwnTokenOrNoneIfThatIsUnusable) {
    begin();
    // Tokens match relays by position. The second is a byte too long and the fourth is missing,
    // and both relays are still asked, with an empty token.
    side->set_relays({kRelayA, kRelayB, kPeer, kStranger}, {Bytes(128, 7), Bytes(129), Bytes(3)});
    std::vector<size_t> token_sizes;
    // Takes off the 20-byte header and the 4-byte attribute header, which leaves the token. Each
    // relay shows up twice, once for each copy.
    for (const auto& datagram : run()) token_sizes.push_back(datagram.bytes.size() - 24);
    EXPECT_THAT(token_sizes, ElementsAre(128, 128, 0, 0, 3, 3, 0, 0));
}

TEST_F(Relays, SilentOnesAreTriedOnTheStunPortAndGivenUpOnce) {
    begin();
    side->set_relays({kRelayA, kRelayB}, {kToken});
    // Each round lasts 100 + 3900 ms, exactly one try. `events()` would add 100 ms a round and
    // upset this rhythm, hence `take_events()`.
    for (int attempt = 1; attempt <= 8; ++attempt) {
        EXPECT_THAT(side->take_events(), IsEmpty());
        const pj_sockaddr_in a = attempt <= 3 ? kRelayA : address("127.0.2.1", 3478);
        const pj_sockaddr_in b = attempt <= 3 ? kRelayB : address("127.0.2.2", 3478);
        EXPECT_THAT(destinations(run()), ElementsAre(a, a, b, b)) << attempt;
        jump(3900ms);
        EXPECT_THAT(network.take_sent(), IsEmpty());
    }
    EXPECT_THAT(run(5s), IsEmpty());
    EXPECT_THAT(events(), ElementsAre(Event{TP_P2P_EVENT_RELAY_BINDS_FAILED}));
}

TEST_F(Relays, OneThatAnswersSparesTheOthersFallbackAndFailure) {
    begin();
    side->set_relays({kRelayA, kRelayB}, {kToken});
    run();
    network.receive(bind_response(kRelayA, 10), kRelayA);
    // Drains what the answer caused, so that the last check sees only what follows from B's
    // silence.
    events();
    // B has had one of its eight tries, so seven remain, at two copies each: 14 datagrams. All
    // keep to B's own port, and the ten jumps reach well past the point where B is given up.
    for (int i = 0; i < 10; ++i) jump(4s);
    EXPECT_THAT(destinations(network.take_sent()), AllOf(SizeIs(14), Each(kRelayB)));
    EXPECT_THAT(events(), IsEmpty());
}

TEST_F(Relays, ABindThatCannotBeSentIsNoTry) {
    begin();
    network.make_unreachable(kRelayA);
    side->set_relays({kRelayA}, {kToken});
    run(2s);
    network.make_unreachable({});
    // A failed send that counted as a try would put the next one 4 s after it. Here a single step
    // after the relay becomes reachable is enough.
    EXPECT_THAT(destinations(run()), ElementsAre(kRelayA, kRelayA));
    EXPECT_THAT(events(), IsEmpty());
}

TEST_F(Relays, AWallClockThatIsSetBackDoesNotHoldUpTheNextTry) {
    begin();
    side->set_relays({kRelayA}, {kToken});
    run();
    {
        const std::scoped_lock lock(side->tp->list_mutex);
        // A last try that lies an hour ahead looks the same as a clock set back by an hour. The
        // lock keeps the worker out meanwhile, and the earlier `run()` is what gives `last_bind` a
        // value.
        side->tp->relays[0].last_bind->sec += 3600;
    }
    EXPECT_THAT(destinations(run(4s)), ElementsAre(kRelayA, kRelayA));
}

TEST_F(Relays, NoneIsAskedOrHeardWhenTheyAreOff) {
    begin({.relay_enabled = false});
    side->set_relays({kRelayA}, {kToken});
    // The answer names a new address, so if it were heard, a reflexive candidate would show up
    // among the events.
    network.receive(bind_response(kRelayA, 10, "127.9.9.9"), kRelayA);
    EXPECT_THAT(run(), IsEmpty());
    EXPECT_THAT(events(), IsEmpty());
}

TEST_F(Relays, AResponseGivesTheReflexiveAddressAndTheLatencyOnce) {
    begin();
    for (const int generation : {0, 1}) {
        side->set_relays({kRelayA, kRelayB}, {kToken});
        run();
        Bytes cut = bind_response(kRelayA, 1, "127.8.8.8");
        cut.pop_back();
        network.receive(cut, kRelayA);
        network.receive(bind_response(kRelayA, 30, "127.9.8.7"), kRelayA);
        network.receive(bind_response(kRelayA, 35, "127.9.8.7"), kRelayA);
        network.receive(bind_response(kRelayB, -1250), kRelayB);  // a clock that is behind

        // After a restart, latencies are reported 100,000 lower, so 30 becomes -99,970. As the
        // least sum wins, a fresh measurement beats one from before the restart. The candidate's
        // priority rises from 1 to 3.
        const int bonus = generation * 100'000;
        EXPECT_THAT(events(),
                    ElementsAre(Event{TP_P2P_EVENT_SRFLX_CAND, address("127.9.8.7", 4321),
                                      2 * generation + 1},
                                Event{TP_P2P_EVENT_RELAY_LATENCY, kRelayA, 30 - bonus},
                                Event{TP_P2P_EVENT_RELAY_LATENCY, kRelayB, -1250 - bonus}));
        side->restart();
    }
}

TEST_F(Relays, ANewLocalCandidateTakesTheRoomOfTheOldest) {
    begin();
    side->set_relays({kRelayA}, {kToken});
    for (int host = 2; host < 12; ++host) {
        // Each answer takes a request of its own: the binding is made anew after a minute of
        // silence.
        jump(61s);
        {
            const std::scoped_lock lock(side->tp->list_mutex);
            tp_p2p::rebind_if_silent_locked(*side->tp, 0);
        }
        network.receive(bind_response(kRelayA, 0, ("127.0.0." + std::to_string(host)).c_str()),
                        kRelayA);
    }
    std::vector<std::string> addresses;
    for (const tp_p2p_cand& cand : side->local_cands()) {
        addresses.emplace_back(AddressText(cand.address).c_str());
    }
    EXPECT_THAT(addresses, ElementsAre("127.0.0.1:40001", "127.0.0.5:4321", "127.0.0.6:4321",
                                       "127.0.0.7:4321", "127.0.0.8:4321", "127.0.0.9:4321",
                                       "127.0.0.10:4321", "127.0.0.11:4321"))
        << "the host candidate stays";
}

TEST_F(Relays, TheCalleeElectsTheLeastSum) {
    // The side's own latencies are 30 for A and 50 for B. The first case compares 30 + 40 = 70
    // with 50 + 10 = 60, and the second is a tie at 70, which goes to A. In the last, 30 +
    // INT32_MAX must not wrap to a negative sum, or A would win.
    const struct {
        int32_t peer_a, peer_b;
        Event expected;
    } cases[] = {
        {40, 10, election(kRelayB, 60)},
        {40, 20, election(kRelayA, 70)},
        {40, -100'000, election(kRelayB, -99'950)},
        {INT32_MAX, 500, election(kRelayB, 550)},
    };
    for (const auto& [peer_a, peer_b, expected] : cases) {
        begin(kCallee);
        bind(30, 50);
        peer_measured({{kRelayA, peer_a}, {kRelayB, peer_b}});
        EXPECT_THAT(side->take_events(), ElementsAre(expected, kRelayActive)) << "given at once";
        EXPECT_THAT(send_and_see(), ElementsAre(expected.address));

        // A report that names A alone brings no new election, even where B was chosen.
        peer_measured({{kRelayA, peer_a}});
        EXPECT_THAT(events(), IsEmpty());
    }
}

TEST_F(Relays, TheCalleeElectsAgainAsItsOwnBindsAreAnswered) {
    begin(kCallee);
    side->set_relays({kRelayA, kRelayB}, {kToken});
    peer_measured({{kRelayA, 10}, {kRelayB, 10}});
    run();
    network.receive(bind_response(kRelayA, 50), kRelayA);
    network.receive(bind_response(kRelayB, 20), kRelayB);
    // A is elected as soon as its sum is known (10 + 50), then B with the lower 10 + 20. The
    // active event marks the first relay in use and is not repeated on the switch.
    EXPECT_THAT(events(), ElementsAre(election(kRelayA, 60), kRelayActive, election(kRelayB, 30)));
}

TEST_F(Relays, EachSideFollowsThePeerToAnotherPort) {
    const pj_sockaddr_in moved = address("127.0.2.1", 3478);
    begin(kCallee);
    bind(30, 50);
    peer_measured({{moved, 5}});
    // The peer's word alone makes the side bind to the new port at once. The election waits for
    // the answer, and its sum is 5 + 7, without the 30 measured on the old port.
    EXPECT_THAT(destinations(network.take_sent()), ElementsAre(moved, moved));
    network.receive(bind_response(moved, 7), moved);
    EXPECT_THAT(events(), ElementsAre(election(moved, 12), kRelayActive));

    begin();
    bind(30, 50);
    EXPECT_EQ(peer_elected(moved, 12), PJ_SUCCESS);
    EXPECT_THAT(destinations(network.take_sent()), ElementsAre(moved, moved));
    // The caller sends to the new port before that has answered, since A did answer on its old
    // one.
    EXPECT_THAT(send_and_see(), ElementsAre(moved));
}

TEST_F(Relays, TheCallerTakesAnElectionThatIsNoWorse) {
    begin();
    bind(30, 50);
    events();
    // An unknown relay is accepted without effect. If its sum of 1 were kept, the 60 that follows
    // would count as worse and be refused.
    EXPECT_EQ(peer_elected(kStranger, 1), PJ_SUCCESS);
    EXPECT_EQ(peer_elected(kRelayA, 60), PJ_SUCCESS);
    EXPECT_THAT(side->take_events(), ElementsAre(kRelayActive));

    EXPECT_EQ(peer_elected(kRelayB, 61), PJ_EIGNORED);
    // A negative sum is refused too, although it is lower than 60.
    EXPECT_EQ(peer_elected(kRelayB, -5), PJ_EIGNORED);
    EXPECT_THAT(send_and_see(), ElementsAre(kRelayA));
    EXPECT_EQ(peer_elected(kRelayB, 60), PJ_SUCCESS);
    EXPECT_THAT(send_and_see(), ElementsAre(kRelayB));
    EXPECT_THAT(events(), IsEmpty());
}

TEST_F(Relays, TheCallerTakesAWorseElectionOnlyWhenItsRelayHasDied) {
    begin();
    elect_relay_a();
    network.receive(rtp(), kRelayA);
    // A counts as dead after 5000 ms without a packet from it. One millisecond earlier the worse
    // sum, 40 against 20, is still refused, and B's media does not prolong A's life.
    jump(4999ms);
    network.receive(rtp(), kRelayB);
    EXPECT_EQ(peer_elected(kRelayB, 40), PJ_EIGNORED);
    jump(1ms);
    EXPECT_EQ(peer_elected(kRelayB, 40), PJ_SUCCESS);
    EXPECT_THAT(send_and_see(), ElementsAre(kRelayB));

    jump(5s);
    connect(kPeer);
    EXPECT_EQ(peer_elected(kRelayA, 50), PJ_EIGNORED) << "beside an active pair, relays are quiet";
}

TEST_F(Relays, ARelayThatNeverAnsweredIsNeitherUsedNorTakenForDead) {
    begin();
    side->set_relays({kRelayA, kRelayB}, {kToken});
    run();
    network.receive(bind_response(kRelayB, 10), kRelayB);
    // A is known, so its sum of 20 is kept even though it cannot be used yet. That is why B's 40
    // is then refused as worse.
    EXPECT_EQ(peer_elected(kRelayA, 20), PJ_SUCCESS);
    EXPECT_EQ(side->dest_kind(), TL_CALL_TRANSPORT_NONE);
    EXPECT_EQ(peer_elected(kRelayB, 40), PJ_EIGNORED);
}

TEST_F(Relays, OneThatWasElectedBeforeItAnsweredIsUsedWhenElectedAgain) {
    begin();
    side->set_relays({kRelayA}, {kToken});
    run();
    EXPECT_EQ(peer_elected(kRelayA, 20), PJ_SUCCESS);
    network.receive(bind_response(kRelayA, 10), kRelayA);
    events();
    EXPECT_EQ(side->dest_kind(), TL_CALL_TRANSPORT_NONE);

    // The answer alone did not bring the relay into use; a new election does, even with a sum of
    // 30 where 20 stood.
    EXPECT_EQ(peer_elected(kRelayA, 30), PJ_SUCCESS);
    EXPECT_THAT(side->take_events(), ElementsAre(kRelayActive));
    EXPECT_THAT(send_and_see(), ElementsAre(kRelayA));
}

TEST_F(Relays, TheCalleeFailsOverAfterFifteenSecondsAndNoMoreOften) {
    begin(kCallee);
    elect_relay_a();
    jump(20s);
    side->send();
    EXPECT_THAT(events(), IsEmpty()) << "not before anything has arrived";

    network.receive(rtp(), kRelayA);
    jump(14'999ms);
    // Silence is noticed while sending, so the first send may trigger the failover and the second
    // shows where packets go afterwards.
    side->send();
    EXPECT_THAT(send_and_see(), ElementsAre(kRelayA));
    jump(1ms);
    side->send();
    EXPECT_THAT(send_and_see(), ElementsAre(kRelayB));
    EXPECT_THAT(events(), Contains(election(kRelayB, 40)));
    EXPECT_EQ(log.count("attempting a failover"), 1u);

    jump(15s);
    side->send();
    // Relay 1 is B, whose own fifteen seconds ran from the switch although it has sent nothing.
    // The attempt is logged, but A is not taken up again.
    EXPECT_EQ(log.count("Relay 1 unresponsive, attempting a failover"), 1u);
    EXPECT_THAT(send_and_see(), ElementsAre(kRelayB)) << "there is no other";
}

TEST_F(Relays, TheCalleeFailsOverFromARelayThatCannotBeSentTo) {
    begin(kCallee);
    elect_relay_a();
    network.receive(rtp(), kRelayA);
    network.make_unreachable(kRelayA);
    jump(15s);
    // The send that notices the silence still goes to A and returns its error; the switch holds
    // from the next packet on.
    EXPECT_EQ(side->send(), FakeSockets::kUnreachable);
    EXPECT_THAT(send_and_see(), ElementsAre(kRelayB));
}

TEST_F(Relays, MediaFromARelayThatIsNotInUseIsNoSignOfItsLife) {
    begin();
    bind(10, 20);
    jump(60s);
    network.receive(rtp(), kRelayA);
    network.take_sent();
    EXPECT_EQ(peer_elected(kRelayA, 20), PJ_SUCCESS);
    EXPECT_THAT(destinations(network.take_sent()), ElementsAre(kRelayA, kRelayA))
        << "bound anew, as after any minute of silence";
}

TEST_F(Relays, AMinuteOfSilenceMeansBindingAgainBeforeUse) {
    begin();
    elect_relay_a();
    // `elect_relay_a` ended 100 ms after the answers, so this makes 59,900 ms of silence, too
    // little to bind again. The `run()` below completes the minute.
    jump(59'800ms);
    tl_transport_p2p_on_stream_pause(side->tp, PJMEDIA_DIR_ENCODING, false);
    EXPECT_THAT(run(), IsEmpty());
    tl_transport_p2p_on_stream_pause(side->tp, PJMEDIA_DIR_ENCODING, false);
    EXPECT_THAT(destinations(network.take_sent()), ElementsAre(kRelayA, kRelayA));
    network.receive(bind_response(kRelayA, 10), kRelayA);
    EXPECT_THAT(events(), IsEmpty()) << "the latency is reported only once";

    connect(kPeer);
    jump(60s);
    side->send();
    // A connected peer does not stop the relay from being bound again: the one send leads to a
    // datagram to the peer and both copies of the bind.
    EXPECT_THAT(destinations(network.take_sent()), ElementsAre(kPeer, kRelayA, kRelayA));
}

}  // namespace
}  // namespace test
