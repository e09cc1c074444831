/*
 * Plays the peer against one side of the transport and watches which connectivity checks it sends,
 * answers, gives up on or ignores. The tests hand datagrams in through network.receive, let time
 * pass with run or jump, and read the outcome from the datagrams sent, the events and the
 * candidate tables. Those steps share one side and one clock, so their order within a test
 * matters. Together the tests pin down how pairs are ranked, when one carries media and how the
 * candidate table makes room.
 */
#include "tests/transport/side.h"

using namespace testing;

namespace test {
namespace {

class Checks : public Scripted {
protected:
    Checks() { begin(); }

    static inline const pj_sockaddr_in kBetter = address("127.0.1.2", 5002);
    static inline const pj_sockaddr_in kWorse = address("127.0.1.3", 5003);
};

TEST_F(Checks, ARequestIsTheHeaderAndItsSignature) {
    side->add_remote(kPeer, 2);
    const Datagrams sent = run(1s);
    ASSERT_THAT(destinations(sent), ElementsAre(kPeer, kPeer));
    EXPECT_NE(sent[0].bytes, sent[1].bytes) << "a retransmission has an id of its own";

    for (const auto& [destination, bytes] : sent) {
        // The first 8 bytes are the same in both requests, while the 12 bytes of id are not
        // predictable and so are copied from the datagram before the signature is worked out
        // again.
        Bytes header = hex("0001 0018 2112a442");
        std::copy_n(bytes.begin() + 8, 12, std::back_inserter(header));
        EXPECT_EQ(bytes, signed_by(kOurKey, header));
        // Bytes 11, 15 and 19 are the last, and so the highest, of the id's three 4-byte words;
        // or-ing them tests the three top bits at once.
        EXPECT_LT(bytes[11] | bytes[15] | bytes[19], 0x80) << "little-endian words of 31 bits";
    }
}

TEST_F(Checks, ARequestFromAnUnknownAddressIsAnsweredAndCheckedInTurn) {
    side->add_remote(kBetter, 100);
    network.receive(peer_request(), kPeer);

    const Datagrams sent = network.take_sent();
    ASSERT_THAT(destinations(sent), ElementsAre(kPeer));
    // The answer repeats the request's id. Its length of 0x18 is 24 bytes: 4 of attribute header
    // and 0x14, or 20, of signature. The signature is spelled out here, so this test does not lean
    // on signed_by for it.
    EXPECT_EQ(sent[0].bytes, hex("0101 0018 2112a442 0102030405060708090a0b0c"
                                 "0008 0014 81141b16dc2caaf082abdd90d8973924ea547a2d"));
    EXPECT_THAT(side->remote_cands(), ElementsAre(_, FieldsAre(kPeer, 1, 0, nullptr)));
    // The pair learned from the request is checked ahead of kBetter, although its candidate has
    // priority 1 against 100.
    EXPECT_THAT(destinations(run(200ms)), ElementsAre(kPeer, kBetter)) << "triggered goes first";
}

TEST_F(Checks, PairsAreCheckedBestFirstOneAStep) {
    // The candidates are added worst first, so that checking them in order of arrival would fail
    // the test.
    side->add_remote(kWorse, 1);
    side->add_remote(kPeer, 2);
    side->add_remote(kBetter, 100);
    // 0x264 is 2 * 256 + 100: the remote candidate's 100 in the low byte, and above it the 2 that
    // our own candidate has before a reset.
    EXPECT_EQ(log.count("0: Local: 127.0.0.1:40001, Remote: 127.0.1.2:5002, priority: 0x264"), 1u);
    for (const pj_sockaddr_in& next : {kBetter, kPeer, kWorse}) {
        EXPECT_THAT(destinations(run()), ElementsAre(next));
    }
    EXPECT_THAT(run(300ms), IsEmpty());
    EXPECT_THAT(destinations(run()), ElementsAre(kBetter));
}

TEST_F(Checks, APairThatCannotBeSentToDoesNotHoldUpTheNext) {
    // By priority this pair's turn comes first, so the one run below has to get past its failed
    // send to reach kPeer.
    network.make_unreachable(kBetter);
    side->add_remote(kBetter, 100);
    side->add_remote(kPeer, 2);
    EXPECT_THAT(destinations(run()), ElementsAre(kPeer));
}

TEST_F(Checks, TheBestPairThatHasSucceededCarriesTheMedia) {
    const Event success{TP_P2P_EVENT_NEGOTIATION_SUCCESS};
    connect(kPeer, 50);
    EXPECT_THAT(events(), ElementsAre(success));

    // A success at priority 1 does not displace the pair at 50, so there is no event and media
    // stays where it was. The success at 100 below does both.
    connect(kWorse, 1);
    EXPECT_THAT(events(), IsEmpty());
    EXPECT_THAT(send_and_see(), ElementsAre(kPeer));

    connect(kBetter, 100);
    EXPECT_THAT(events(), ElementsAre(success));
    EXPECT_THAT(send_and_see(), ElementsAre(kBetter));

    // Adding a known address again changes its priority in place: the pair that succeeded at 1 is
    // now the best at 200, takes the media at once, and the table still has three entries.
    side->add_remote(kWorse, 200);
    EXPECT_THAT(send_and_see(), ElementsAre(kWorse));
    EXPECT_THAT(side->remote_cands(), SizeIs(3));
}

TEST_F(Checks, APairIsNotCheckedAgainForARequestThatCrossedOurs) {
    side->add_remote(kPeer, 2);
    const Bytes request = run().at(0).bytes;
    // The peer's request would set off a check in return, but our earlier request is answered
    // before the next step, which makes that check needless.
    network.receive(peer_request(), kPeer);
    network.receive(peer_response_to(request), kPeer);
    EXPECT_THAT(destinations(run(1s)), ElementsAre(kPeer)) << "only the answer";

    side->add_remote(kBetter, 100);
    EXPECT_THAT(send_and_see(), ElementsAre(kPeer)) << "not to a pair that was never checked";
}

TEST_F(Checks, UnansweredChecksFailOnceAndALateAnswerStillCounts) {
    side->add_remote(kPeer, 2);
    side->add_remote(kWorse, 1);
    const Datagrams sent = run(12s);
    EXPECT_THAT(sent, SizeIs(40));
    EXPECT_THAT(side->take_events(), IsEmpty()) << "one pair is still open";
    // The failure is reported when the last open pair gives up, not once per pair.
    EXPECT_THAT(events(), ElementsAre(Event{TP_P2P_EVENT_NEGOTIATION_FAILED}));
    EXPECT_THAT(run(3s), IsEmpty());

    // The first request of all is answered here, about 15 seconds late. Its id must still be known
    // after the pair has failed.
    network.receive(peer_response_to(sent[0].bytes), kPeer);
    EXPECT_THAT(events(), ElementsAre(Event{TP_P2P_EVENT_NEGOTIATION_SUCCESS}));
}

TEST_F(Checks, OnlyTheLatestEightyRequestsCanBeAnswered) {
    std::vector<Bytes> requests;
    while (requests.size() < 81) {
        // The peer's request draws two datagrams, the answer at index 0 and a check of our own at
        // index 1. Repeating it collects 81 ids: requests[0] has then just been forgotten, and
        // requests[1] is the oldest of the 80 still known.
        network.receive(peer_request(), kPeer);
        requests.push_back(run().at(1).bytes);
    }
    network.receive(peer_response_to(requests[0]), kPeer);
    EXPECT_EQ(side->dest_kind(), TL_CALL_TRANSPORT_NONE);
    network.receive(peer_response_to(requests[1]), kPeer);
    EXPECT_EQ(side->dest_kind(), TL_CALL_TRANSPORT_P2P);
}

TEST_F(Checks, AReplayedResponseDoesNotReviveADeadPair) {
    side->add_remote(kPeer, 2);
    const Bytes response = peer_response_to(run().at(0).bytes);
    network.receive(response, kPeer);
    // Five seconds of silence and then a send are what make the side leave the pair. The events of
    // that are taken away here, so that the check below sees just what the replays cause.
    jump(5s);
    side->send();
    side->take_events();

    // This response was valid once, but its id has been used up, so it neither revives the pair
    // nor adds the stranger as a candidate.
    network.receive(response, kPeer);
    network.receive(response, kStranger);
    EXPECT_EQ(side->dest_kind(), TL_CALL_TRANSPORT_NONE);
    EXPECT_THAT(events(), IsEmpty());
    EXPECT_THAT(side->remote_cands(), SizeIs(1));
}

TEST_F(Checks, WhatIsNotProperlySignedChangesNothing) {
    const Bytes header = hex("0001 0018 2112a442 0102030405060708090a0b0c");
    // In turn: a request under our own key instead of the peer's, one under another wrong key, one
    // of a type that is not a check though its signature is right, and one with bytes after the
    // signature.
    std::vector<Bytes> forgeries = {
        signed_by(kOurKey, header),
        signed_by(Bytes(16), header),
        signed_by(kPeerKey, hex("0002 0018 2112a442 0102030405060708090a0b0c")),
        peer_request(),
    };
    forgeries.back().resize(48);  // the signature is not the last attribute
    // A request is 44 bytes, 20 of header and 24 of signature attribute, so this makes 352
    // variants with one bit flipped in each, covering every field.
    for (size_t bit = 0; bit < 44 * 8; ++bit) {
        forgeries.push_back(peer_request());
        forgeries.back()[bit / 8] ^= 1 << bit % 8;
    }
    for (const Bytes& forgery : forgeries) network.receive(forgery, kPeer);
    EXPECT_THAT(network.take_sent(), IsEmpty());
    EXPECT_THAT(side->remote_cands(), IsEmpty());

    // The counterpart: 16 more bytes between header and signature are accepted, because the
    // signature covers them.
    Bytes longer = header;
    longer.resize(36, 0xAB);
    network.receive(signed_by(kPeerKey, longer), kPeer);
    EXPECT_THAT(network.take_sent(), SizeIs(1));
}

TEST_F(Checks, NoneIsAcceptedUntilThePeersKeyIsSet) {
    side.emplace(Side::Options{});
    const Bytes header = hex("0001 0018 2112a442 0102030405060708090a0b0c");
    EXPECT_EQ(tl_transport_p2p_set_remote_key(side->tp, Bytes(15)), PJ_EINVAL);
    network.receive(signed_by(Bytes(16), header), kPeer);
    EXPECT_THAT(side->remote_cands(), IsEmpty());

    // Of these 25 characters the first 16 are used, as the peer's ordinary request is accepted
    // under them; the 15 bytes above were too few.
    tl_transport_p2p_set_remote_key(side->tp, bytes_of("the peer its key and more"));
    network.receive(peer_request(), kPeer);
    EXPECT_THAT(side->remote_cands(), SizeIs(1));
}

TEST_F(Checks, NoneIsSentWhilePausedBeforeMediaStartOrWithP2pOff) {
    side->add_remote(kPeer, 2);
    // Pausing either direction is enough to stop checks, and resuming it lets them go on, as the
    // run after the loop shows.
    for (const pjmedia_dir direction : {PJMEDIA_DIR_ENCODING, PJMEDIA_DIR_DECODING}) {
        tl_transport_p2p_on_stream_pause(side->tp, direction, true);
        EXPECT_THAT(run(), IsEmpty());
        tl_transport_p2p_on_stream_pause(side->tp, direction, false);
    }
    EXPECT_THAT(run(), SizeIs(1));

    // This side has not gone through begin(), so its media has not been started, and
    // tl_transport_p2p_start alone does not set checks going.
    side.emplace(Side::Options{});
    side->add_remote(kPeer, 2);
    tl_transport_p2p_start(side->tp);
    EXPECT_THAT(run(), IsEmpty());

    begin({.p2p_enabled = false});
    side->add_remote(kPeer, 2);
    network.receive(peer_request(), kPeer);
    EXPECT_THAT(run(), IsEmpty());
}

TEST_F(Checks, AFullTableGivesUpTheOldestCandidatesOnWhichNoPathWorks) {
    const auto peer_at = [](uint16_t port) { return address("127.0.1.1", port); };
    const auto ports = [&] {
        std::vector<uint16_t> ports;
        for (const tp_p2p_cand& cand : side->remote_cands())
            ports.push_back(ntohs(cand.address.sin_port));
        return ports;
    };
    EXPECT_EQ(tl_transport_p2p_add_remote_cands(side->tp, {}), PJ_EINVAL);
    // Eight connected candidates fill the table, and none may be given up while its path works.
    for (uint16_t port = 1; port <= 8; ++port) connect(peer_at(port));
    EXPECT_EQ(side->add_remote(peer_at(9), 2), PJ_ETOOMANY) << "every path works";
    network.receive(peer_request(), kStranger);
    EXPECT_THAT(network.take_sent(), IsEmpty());
    EXPECT_EQ(side->add_remote(peer_at(8), 2), PJ_SUCCESS) << "a known one takes no room";

    jump(5s);
    // All eight paths have now been silent for 5 seconds; this packet brings back the first, which
    // protects it from removal although it is the oldest.
    network.receive(rtp(), peer_at(1));
    // Port 9 is listed twice but needs one place, so two places are wanted and the two oldest idle
    // candidates, 2 and 3, make way.
    const tp_p2p_cand moved[] = {{peer_at(9), 2}, {peer_at(10), 2}, {peer_at(9), 2}};
    EXPECT_EQ(tl_transport_p2p_add_remote_cands(side->tp, moved), PJ_SUCCESS);
    EXPECT_THAT(ports(), ElementsAre(1, 4, 5, 6, 7, 8, 9, 10)) << "2 and 3 had gone quiet";
    EXPECT_THAT(side->tp->pairs, SizeIs(8));
    // A pair points at its remote candidate, so removals from the table must leave each pair
    // pointing at an entry that is still there.
    for (const tp_p2p_cand_pair& pair : side->tp->pairs) {
        EXPECT_THAT(side->remote_cands(),
                    Contains(Field(&tp_p2p_cand::address, pair.remote->address)));
    }
    EXPECT_THAT(send_and_see(), ElementsAre(peer_at(1)));

    // Eight new candidates cannot fit: the working one at port 1 stays, which leaves seven places
    // at most.
    std::vector<tp_p2p_cand> too_many;
    for (uint16_t port = 11; port <= 18; ++port) too_many.push_back({peer_at(port), 2});
    EXPECT_EQ(tl_transport_p2p_add_remote_cands(side->tp, too_many), PJ_ETOOMANY);
    EXPECT_THAT(ports(), ElementsAre(1, 4, 5, 6, 7, 8, 9, 10)) << "all or none";

    // A stranger's request also takes the place of the oldest idle candidate, now port 4, and not
    // that of port 1.
    network.receive(peer_request(), kStranger);
    EXPECT_THAT(destinations(network.take_sent()), ElementsAre(kStranger)) << "answered";
    EXPECT_THAT(ports(), ElementsAre(1, 5, 6, 7, 8, 9, 10, ntohs(kStranger.sin_port)));
}

TEST_F(Checks, AResetKeepsThePeersCandidatesAndRaisesOurs) {
    connect(kPeer);
    network.receive(rtp(), kPeer);
    EXPECT_THAT(side->local_cands(), ElementsAre(FieldsAre(address("127.0.0.1", 40001), 2, 1, _)));

    side->restart();
    EXPECT_EQ(side->dest_kind(), TL_CALL_TRANSPORT_NONE);
    EXPECT_EQ(tl_transport_p2p_get_src_kind(side->tp), TL_CALL_TRANSPORT_NONE);
    // The new socket's candidate rises from priority 2 to 4, which ranks it above the old address
    // wherever both are known.
    EXPECT_THAT(side->local_cands(), ElementsAre(FieldsAre(address("127.0.0.1", 40002), 4, 1, _)));
    EXPECT_THAT(destinations(run()), ElementsAre(kPeer));
}

}  // namespace
}  // namespace test
