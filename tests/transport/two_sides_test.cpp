// Two transports and their relays on real sockets, with the test as call control and as the clock.

#include <srtp2/srtp.h>

#include <list>
#include <map>
#include <thread>

#include "host/relay/relay.h"
#include "tests/transport/probe.h"

using namespace testing;

namespace test {
namespace {

/// Protects what the test itself sends a side, as that side's peer would.
class SrtcpSender {
public:
    // srtp_create() reads the key through the pointer in the policy, so that pointer goes to the
    // member copy and not to the caller's argument.
    explicit SrtcpSender(const Bytes& key) : key_(key) {
        // Zeroed, so its `next` is null and srtp_create() takes it as a list of one policy.
        srtp_policy_t policy{};
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
        // Matches whatever SSRC a packet carries, so packets need no stream set up for them first.
        policy.ssrc.type = ssrc_any_outbound;
        policy.key = key_.data();
        EXPECT_EQ(srtp_create(&context_, &policy), srtp_err_status_ok);
    }
    // A copy would share the context, and both destructors would free it.
    SrtcpSender(const SrtcpSender&) = delete;
    ~SrtcpSender() { srtp_dealloc(context_); }

    Bytes protect(Bytes packet) {
        // Goes in as the length of the plain packet and comes out as that of the protected one.
        // libsrtp works in place and appends an index and a tag, so the buffer is first grown by
        // the longest trailer and then cut to what was used.
        int size = static_cast<int>(packet.size());
        packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN);
        EXPECT_EQ(srtp_protect_rtcp(context_, packet.data(), &size), srtp_err_status_ok);
        packet.resize(size);
        return packet;
    }

private:
    Bytes key_;
    srtp_t context_ = nullptr;
};

// All call time, signalling and media go through step(), which the tests repeat directly or by way
// of media_flows(). Media crosses a relay, the router probe or nothing at all between the sides.
// Markers sent after it tell step() when each receiver on the way has handled what came before, so
// the outcome of a step does not hang on how fast the threads run.
class TwoSides : public Test {
protected:
    explicit TwoSides(bool srtp = false)
        : caller{{.is_caller = true, .srtp = srtp}}, callee{{.is_caller = false, .srtp = srtp}} {
        if (srtp) {
            for (const Side* side : {&caller, &callee}) {
                // The flag is false for the caller and true for the callee, which is `is_caller`
                // of the peer: each sender gets the key that the side expects from its peer.
                // Without SRTP the map stays empty, and drain() sends its markers plain.
                markers_.try_emplace(side, Side::srtp_key(side != &caller));
            }
        }
        for (Side* side : {&caller, &callee}) {
            // The keys are crossed: what one side has as its local key, the other has as the
            // remote one. A test that wants the checks to fail replaces the remote keys
            // afterwards.
            tl_transport_p2p_set_local_key(side->tp, Bytes(16, side == &caller));
            tl_transport_p2p_set_remote_key(side->tp, Bytes(16, side != &caller));
            pjmedia_transport_media_start(side->base);
        }
    }

    /// Returns their addresses.
    std::vector<pj_sockaddr_in> add_relays(std::initializer_list<int> latencies_ms) {
        std::vector<pj_sockaddr_in> addresses;
        for (const int latency : latencies_ms) {
            // A latency is only pretended, by a lead of the relay's clock, so a relay with a
            // latency of 50 delays no packet in real time.
            relays.emplace_back(host::Relay::Options{.clock_lead = latency * 1ms});
            addresses.push_back(address("127.0.0.1", relays.back().port()));
        }
        // Both sides get the same list, in the order of the latencies, so addresses[i] in a test
        // is the relay with the i-th latency.
        for (Side* side : {&caller, &callee}) side->set_relays(addresses, {bytes_of("token")});
        return addresses;
    }

    Side& peer_of(const Side& side) { return &side == &caller ? callee : caller; }

    void announce_candidates(Side& side) {
        // The named side is the one made known. It learns nothing about its peer by this.
        tl_transport_p2p_add_remote_cands(peer_of(side).tp, side.local_cands());
    }

    /// Makes the direct path lead through the router, which the test can switch off.
    void announce_router() {
        for (Side* side : {&caller, &callee}) side->add_remote(router.address(), 2);
    }

    /// Runs the call until a packet sent by each side reaches the other in the given way.
    [[nodiscard]] bool media_flows(tl_call_transport_kind kind) {
        // At most 300 steps. step() stands first in the condition, so time moves on in each round,
        // and a round counts only if both packets arrived in that very step.
        for (auto time = 0ms; time < 30s; time += 100ms) {
            if (step() && uses(caller, kind) && uses(callee, kind)) return true;
        }
        return false;
    }

    // Looks at both directions, as a side may already send one way while it still receives
    // another.
    static bool uses(const Side& side, tl_call_transport_kind kind) {
        return side.dest_kind() == kind && tl_transport_p2p_get_src_kind(side.tp) == kind;
    }

    /// 100 ms of the call. Says whether each side's packet reached the other.
    bool step() {
        pj_clock_advance(100ms);
        // Both workers must be through with this step before events are taken, or an event could
        // slip into the next 100 ms.
        for (Side* side : {&caller, &callee}) side->await_worker();
        for (Side* side : {&caller, &callee}) {
            for (const Event& event : side->take_events()) {
                seen[side].push_back(event);
                // Signalling takes no time. A latency from the caller can make the callee elect a
                // relay within this call. The loop then comes to the callee, finds the election
                // and hands it back to the caller in the same step.
                signal(peer_of(*side), event);
            }
        }
        const Bytes packet = next_packet();
        // Both send the same bytes, so one comparison serves for both in drain().
        for (Side* side : {&caller, &callee}) side->send(packet);

        // Time must not outrun the packets: a request and its answer each cross the middle once.
        int arrivals = 0;
        for (int crossing = 0; crossing < 2; ++crossing) {
            drain_the_middle();
            for (Side* side : {&caller, &callee}) arrivals += drain(*side, packet);
        }
        // The count adds up over both crossings, so a packet that only arrives in the second still
        // belongs to this step.
        return arrivals == 2;
    }

    /// Whether the side has had the event since `seen` was last cleared.
    bool has_seen(const Side& side, tp_p2p_event code) {
        // For a side without events operator[] makes an empty list, and the answer is false.
        return std::ranges::count(seen[&side], code, &Event::code) > 0;
    }

    // Asked anew each time and not stored, so the router follows a side whose candidates have
    // changed.
    pj_sockaddr_in host_of(Side& side) { return side.local_cands().at(0).address; }

    /// As if from the other side, on the direct path.
    void send_through_router(const Bytes& bytes, Side& to) { router.send(bytes, host_of(to)); }

    CapturedLog log;
    // A list builds each relay in place and never moves it, and the first can be removed while the
    // others run on.
    std::list<host::Relay> relays;
    Side caller;
    Side callee;
    // The test switches it while the router's callback reads it.
    std::atomic<bool> router_on = true;
    std::map<const Side*, std::vector<Event>> seen;  ///< all but the ticks, the latest last

private:
    // Carries two kinds of event to the other side, a measured latency and an election. The rest
    // concern only the side that had them.
    static void signal(Side& to, const Event& event) {
        const tp_p2p_relay_latency relay{event.address, event.value};
        if (event.code == TP_P2P_EVENT_RELAY_LATENCY) {
            tl_transport_p2p_set_peer_relay_latency(to.tp, {&relay, 1});
        } else if (event.code == TP_P2P_EVENT_RELAY_ELECTION) {
            tl_transport_p2p_set_elected_relay(to.tp, relay);
        }
    }

    /// Numbered, so that SRTP takes none for a replay, and with a payload that shows a mix-up.
    Bytes next_packet() {
        // Counted up before use, so the first packet has number 1. In step 300 the sequence number
        // in bytes 2 and 3 is 1 and 44, high byte first, and the fill is 44 too.
        ++steps_;
        Bytes packet = rtp(100, static_cast<uint8_t>(steps_));
        packet[2] = static_cast<uint8_t>(steps_ >> 8);
        packet[3] = static_cast<uint8_t>(steps_);
        return packet;
    }

    void route(std::span<uint8_t> bytes, const pj_sockaddr_in& source) {
        // A marker goes straight back, even with the router off, or drain_the_middle() would wait
        // in vain for its echo.
        if (source == marker_.address()) {
            router.send(bytes, source);
        } else if (router_on) {
            // What comes from the caller goes to the callee, and what comes from elsewhere goes to
            // the caller.
            router.send(bytes, host_of(source == host_of(caller) ? callee : caller));
        }
    }

    // Each receiver works in order, so once it has dealt with a marker it is done with all before.

    void drain_the_middle() {
        marker_.send(kMarker, router.address());
        marker_.await(1);
        for (host::Relay& relay : relays) {
            // A relay does not echo the marker but counts it as dropped. The count is read before
            // the marker is sent, since a fast relay could otherwise raise it unnoticed.
            const int dropped = relay.counts().dropped;
            marker_.send(kMarker, address("127.0.0.1", relay.port()));
            EXPECT_TRUE(eventually([&] { return relay.counts().dropped > dropped; }));
        }
    }

    /// How often `packet` was among the arrivals.
    int drain(Side& side, const Bytes& packet) {
        const auto marker = markers_.find(&side);
        // Over SRTP a plain marker would fail authentication and never show up, so it is protected
        // with the key of the side's peer.
        marker_.send(marker != markers_.end() ? marker->second.protect(kMarker) : kMarker,
                     side.local_cands().at(0).address);
        // The marker is RTCP, so it is waited for in that queue. Only then are the RTP packets
        // taken, which were sent before it.
        EXPECT_TRUE(eventually([&] { return !side.take_rtcp().empty(); }));
        const std::vector<Bytes> arrivals = side.take_rtp();
        for (const Bytes& it : arrivals) {
            // The first four bytes hold the sequence number and may differ from the fill. A packet
            // shorter than that gives an empty span and not one out of range.
            const auto payload = std::span(it).subspan(std::min<size_t>(it.size(), 4));
            EXPECT_THAT(payload, Each(it.back())) << "not whole";
        }
        // Late packets of earlier steps are checked above but not counted, as their numbers
        // differ.
        return static_cast<int>(std::ranges::count(arrivals, packet));
    }

    static inline const Bytes kMarker = rtcp();
    uint16_t steps_ = 0;
    // Kept for the whole test: each context counts its SRTCP index up, so the same marker sent
    // again is not taken for a replay.
    std::map<const Side*, SrtcpSender> markers_;
    Probe marker_;
    // Declared last, so it starts after and ends before everything its callback uses: the sides,
    // the switch and marker_.
    Probe router{[this](auto bytes, auto& source, auto) { route(bytes, source); }};
};

// Only the callee is told an address. The caller has to find the callee's from what arrives, and
// is then expected to send there.
TEST_F(TwoSides, ConnectDirectlyEvenIfOnlyOneKnowsTheOthersAddress) {
    announce_candidates(caller);
    ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_P2P));
    EXPECT_EQ(tl_transport_p2p_get_remote_dest(caller.tp), callee.local_cands().at(0).address);
    EXPECT_EQ(tl_transport_p2p_get_remote_src(callee.tp), caller.local_cands().at(0).address);
}

TEST_F(TwoSides, MeetAtTheBestOfThreeRelaysWhenChecksCannotPass) {
    // Neither side has this as its local key, so the checks fail although both know the right
    // addresses, and only the relays are left.
    tl_transport_p2p_set_remote_key(caller.tp, Bytes(16, 7));
    tl_transport_p2p_set_remote_key(callee.tp, Bytes(16, 7));
    announce_candidates(caller);
    announce_candidates(callee);
    const auto addresses = add_relays({40, 10, 25});
    ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_UDP_RELAY));
    // Media may flow before the choice is final. One more second of the call lets it settle on the
    // second relay, the one with latency 10.
    for (int i = 0; i < 10; ++i) step();
    for (const Side* side : {&caller, &callee}) {
        EXPECT_EQ(tl_transport_p2p_get_remote_dest(side->tp), addresses[1]);
    }

    caller.end();
    // The two relays that were not chosen must be released as well. The callee is still running,
    // so the single unbind at each relay is the caller's.
    for (host::Relay& relay : relays) {
        EXPECT_TRUE(eventually([&] { return relay.counts().unbinds == 1; }));
    }
}

TEST_F(TwoSides, GoBackToTheRelayWhileTheDirectPathIsDead) {
    add_relays({10});
    announce_router();
    ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_P2P));
    router_on = false;
    // The relay was there all along, so this needs no new signalling, and neither does the way
    // back once the router forwards again.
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
    // The kind was a relay before and stays one. What proves the change is that step() asks for
    // both packets to arrive, which the silent relay does not let happen.
    ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_UDP_RELAY));
    for (const Side* side : {&caller, &callee}) {
        EXPECT_EQ(tl_transport_p2p_get_remote_dest(side->tp), addresses[1]);
    }
}

TEST_F(TwoSides, ReconnectAfterAResetOnEitherSide) {
    add_relays({10, 50});
    ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_UDP_RELAY));
    for (Side* side : {&caller, &callee}) {
        // One side at a time: the other keeps its state and has to get along with a peer that
        // begins anew.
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
        // Each change must be over before the next. The comparison below is with the callee's
        // present address, so a caller that stayed with an older one is found out.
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
            // The count is lowered even when nothing is sent, so it sinks below zero while idle.
            // That does no harm, as the test sets it to a new value and does not add to it.
            if (allowance-- <= 0) continue;
            EXPECT_THAT(caller.send(rtp(size, size)), AnyOf(PJ_SUCCESS, PJ_EBUG));
        }
    };
    // Each sender fills its packets with its own size, 60 or 200, so a packet pieced together from
    // two fails the check in drain(). The threads are declared after what they use, so they are
    // stopped and joined first, even when an assertion leaves the test early.
    const std::jthread one(keep_sending, 60);
    const std::jthread other(keep_sending, 200);

    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_P2P));
        // The same address again with a priority that goes up and down, so the order of the
        // candidates is worked on while both threads send.
        for (const int priority : {1, 3, 2}) {
            allowance = 20;
            caller.add_remote(callee.local_cands().at(0).address, priority);
            step();
        }
        allowance = 40;
        // Fewer than 40 means that a sender is awake and at work. Up to 39 sends are then left to
        // run into the restart.
        ASSERT_TRUE(eventually([&] { return allowance < 40; }));
        caller.restart();
        announce_candidates(caller);
    }
}

/// As the call has it: SRTP between the stream and the transport.
class TwoSidesOverSrtp : public TwoSides {
protected:
    TwoSidesOverSrtp() : TwoSides(true) {}

    /// Looks like media, RTP and RTCP by turns, but nobody has signed it.
    static Bytes junk(int number) {
        // The first byte says version 2 in both. The second makes it RTP with payload type 120 for
        // an even number and an RTCP sender report, type 200, for an odd one. 58 more bytes follow
        // that depend on the number, so successive packets differ.
        Bytes bytes = hex(number % 2 == 0 ? "8078" : "80c8");
        for (int i = 2; i < 60; ++i) bytes.push_back(static_cast<uint8_t>(number + i));
        return bytes;
    }
};

TEST_F(TwoSidesOverSrtp, FailOverFromARelayThatSendsJunkAsFromOneThatIsSilent) {
    const auto addresses = add_relays({10, 50, 50});
    for (int i = 0; i < 10; ++i) step();
    ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_UDP_RELAY));
    ASSERT_EQ(tl_transport_p2p_get_remote_dest(callee.tp), addresses[0]);

    // Gives the call time until the callee leaves the relay `from`, or 60 s if it never does.
    // `babble` is called at 0, 500, 1000 ms and so on, with 0, 1, 2.
    const auto time_to_fail_over = [&](const pj_sockaddr_in& from, auto babble) {
        auto time = 0ms;
        for (; time < 60s && tl_transport_p2p_get_remote_dest(callee.tp) == from; time += 100ms) {
            if (time % 500ms == 0ms) babble(static_cast<int>(time / 500ms));
            step();
        }
        return time;
    };
    // The elected relay dies, and another program takes its port and sends junk from it, twice a
    // second, to both sides.
    relays.pop_front();
    // The relay has just been destroyed, which frees its port for this probe.
    Probe restarted(addresses[0]);
    const auto junk_time = time_to_fail_over(addresses[0], [&](int number) {
        for (Side* side : {&caller, &callee}) restarted.send(junk(number), host_of(*side));
    });
    ASSERT_EQ(tl_transport_p2p_get_remote_dest(callee.tp), addresses[1]);
    // The loop above watched the callee alone. The caller may be later, so media has to flow
    // before its relay is compared.
    ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_UDP_RELAY));
    EXPECT_EQ(tl_transport_p2p_get_remote_dest(caller.tp), addresses[1]);

    // The first relay was removed, so front() is now the one at addresses[1].
    relays.front().set_conditions({.silent = true});
    const auto silent_time = time_to_fail_over(addresses[1], [](int) {});
    EXPECT_EQ(tl_transport_p2p_get_remote_dest(callee.tp), addresses[2]);
    EXPECT_LE(junk_time, silent_time);
}

TEST_F(TwoSidesOverSrtp, GiveUpADirectPathThatOnlySendsJunk) {
    add_relays({10});
    announce_router();
    ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_P2P));
    // What was seen while connecting must not count as a stop or as RTCP below.
    seen.clear();

    // The peer is gone, but its address still sends junk, twice a second.
    router_on = false;
    auto time = 0ms;
    const auto stopped = [&](const Side& side) { return has_seen(side, TP_P2P_EVENT_RX_STOPPED); };
    for (; time < 30s && !(stopped(caller) && stopped(callee)); time += 100ms) {
        if (time % 500ms == 0ms) {
            for (Side* side : {&caller, &callee}) {
                // Sent by the probe itself and not through route(), so it comes from the peer's
                // known address although the router is off.
                send_through_router(junk(static_cast<int>(time / 500ms)), *side);
            }
        }
        step();
    }
    // Allows 51 steps, as the time is raised once more after the step in which the second side
    // reports its stop.
    EXPECT_LE(time, 5100ms) << "as without the junk";
    for (const Side* side : {&caller, &callee}) {
        // Every other junk packet looks like RTCP, but without a valid tag it must not be reported
        // as received.
        EXPECT_FALSE(has_seen(*side, TP_P2P_EVENT_RTCP_RECEIVED));
        EXPECT_EQ(side->dest_kind(), TL_CALL_TRANSPORT_UDP_RELAY);
    }
    ASSERT_TRUE(media_flows(TL_CALL_TRANSPORT_UDP_RELAY));
}

}  // namespace
}  // namespace test
