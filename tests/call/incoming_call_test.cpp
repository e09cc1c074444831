// The called side, and offers that arrive during a call, against records written by hand.

#include <gmock/gmock.h>

#include "tests/call/mirror.h"
#include "tests/support/captured_log.h"

namespace test {
namespace {

using testing::IsEmpty;

// The status of the query is not looked at. Because id starts zeroed, a query that writes nothing
// yields an empty string, which then fails the comparison in the calling test.
std::string current_call_id() {
    tl_call_id id{};
    tl_call_get_call_id(&id);
    return std::string{text_of(id)};
}

// Only the header is replaced, so the offer stays as valid as the one from offer_from_peer and
// differs in nothing but sender and call id. Mind the order: peer comes first here, while
// tl_call_make_msg takes the call id first.
tl_call_msg_offer offer_from(std::string_view peer, std::string_view call_id) {
    auto offer = offer_from_peer();
    offer.hdr = tl_call_make_msg<tl_call_msg_offer>(call_id, peer).hdr;
    return offer;
}

// The journal puts state changes, sent messages and events into one sequence, so this pins their
// order relative to each other and not just that they occur.
TEST(Incoming, RingsAndIsAcceptedInOrder) {
    Phone phone;
    phone.use_diffie_hellman();
    auto offer = offer_from_peer(0, 192);
    offer.audio_caps = TL_CALL_AUDIO_CAP_16000 | TL_CALL_AUDIO_CAP_48000;
    ASSERT_EQ(receive(offer), PJ_SUCCESS);
    // A repeat of the offer that is already ringing is refused quietly. The journal below has no
    // reject for it, unlike the "busy" answer that a stranger's offer gets.
    EXPECT_EQ(receive(offer), TL_CALL_EALREADYSTARTED);
    EXPECT_EQ(receive(from_peer<tl_call_msg_reject>()), TL_CALL_EUNKNOWN);
    EXPECT_EQ(tl_call_get_caller_status(), 1);
    // Eight bytes are exactly enough: seven digits and the closing NUL.
    std::array<char, 8> peer;
    ASSERT_EQ(tl_call_get_peer_jid(peer), PJ_SUCCESS);
    EXPECT_STREQ(peer.data(), "4930123");
    EXPECT_FALSE(phone.device.state().open);

    ASSERT_EQ(tl_call_accept(), PJ_SUCCESS);
    EXPECT_EQ(field_stats().result, TL_CALL_RESULT_ACCEPTED);
    // Having accepted, the user can no longer reject. The second accept fails too, and it alone
    // leaves a trace, the ACCEPT_FAILED after the state change in the journal.
    EXPECT_EQ(tl_call_reject(), TL_CALL_EINVALIDSTATE);
    EXPECT_EQ(tl_call_accept(), PJ_EBUG);
    EXPECT_EQ(tl_call_mark_peer_aud_stream_stopped(true), TL_CALL_ENOTACTIVE);
    ASSERT_EQ(tl_call_end(true), PJ_SUCCESS);

    EXPECT_EQ(phone.take_journal(),
              (Journal{TL_CALL_STATE_RECEIVED_CALL, TL_CALL_MSG_PREACCEPT,
                       TL_CALL_EVENT_OFFER_RECEIVED, TL_CALL_MSG_ACCEPT, TL_CALL_EVENT_ACCEPT_SENT,
                       TL_CALL_STATE_ACCEPT_SENT, TL_CALL_EVENT_ACCEPT_FAILED,
                       TL_CALL_MSG_TERMINATE, TL_CALL_EVENT_CALL_ENDING, TL_CALL_STATE_NONE}));
    const auto accept = phone.last_sent<tl_call_msg_accept>();
    // Of the two rates offered, 16000 and 48000, only the one that the phone shares comes back.
    EXPECT_EQ(+accept.audio_caps, TL_CALL_AUDIO_CAP_16000);
    EXPECT_EQ(+accept.key_len, 192);
    // The preaccept goes out while the phone still rings, the accept later. Both must carry the
    // same public value, or the two answers would lead the caller to different keys.
    EXPECT_EQ(accept.key, phone.last_sent<tl_call_msg_preaccept>().key);
    // An accept is 464 bytes long, so this covers its last ten.
    EXPECT_THAT(bytes_of(accept).subspan(454), testing::Each(0));
    EXPECT_EQ(text_of(phone.last_sent<tl_call_msg_terminate>().reason), "");
    EXPECT_EQ(phone.key_contexts, 0);
}

// An offer that cannot be served is answered with a reject whose reason names the cause, and the
// call is torn down before receive returns. The same cause has to show up as a setup error in the
// statistics.
TEST(Incoming, RefusalsTellTheCallerWhy) {
    Phone phone;
    phone.use_diffie_hellman();
    phone.derivation_fails = true;
    auto no_common_rate = offer_from_peer();
    no_common_rate.audio_caps = TL_CALL_AUDIO_CAP_24000;
    const struct {
        tl_call_msg_offer offer;
        // The second offer has a usable length, 192, and fails because derivation_fails is set.
        // The third fails by its length alone.
        std::string_view reason;
        int setup_error;
    } cases[] = {
        {no_common_rate, "unsupported-audio-caps", 13},
        {offer_from_peer(0, 192), "srtp-key-generation-error", 12},
        {offer_from_peer(0, 31), "srtp-key-generation-error", 12},  // there is no fallback key
    };
    tl_call_field_stats at_the_end{};
    // The statistics have to be copied while the call is ending. Once receive has returned, the
    // state is NONE already and the call they belong to is gone.
    phone.set_hook([&](const Step& step, const void*) {
        if (step == TL_CALL_EVENT_CALL_ENDING) at_the_end = field_stats();
    });
    for (const auto& it : cases) {
        EXPECT_EQ(receive(it.offer), PJ_EBUG);
        EXPECT_EQ(phone.take_journal(), (Journal{TL_CALL_STATE_RECEIVED_CALL, TL_CALL_MSG_REJECT,
                                                 TL_CALL_EVENT_CALL_ENDING, TL_CALL_STATE_NONE}));
        EXPECT_EQ(text_of(phone.last_sent<tl_call_msg_reject>().reason), it.reason);
        EXPECT_EQ(at_the_end.setup_error, it.setup_error);
    }

    // This offer rings although derivation_fails is still set. The reject that follows is the
    // user's own choice, so it carries no reason and counts as a result, not as a setup error.
    ASSERT_EQ(receive(offer_from_peer()), PJ_SUCCESS);
    EXPECT_EQ(tl_call_reject(), PJ_SUCCESS);
    EXPECT_EQ(text_of(phone.last_sent<tl_call_msg_reject>().reason), "");
    EXPECT_EQ(at_the_end.result, TL_CALL_RESULT_REJECTED_BY_USER);
    EXPECT_EQ(tl_call_get_state(), TL_CALL_STATE_NONE);
}

// The statuses differ on purpose: a terminate is ignored, records about addresses are too early,
// and an accept is unknown to a phone that is not calling. None of them may start a call or leave
// an entry in the journal.
TEST(Incoming, WithoutACallOnlyAnOfferIsOfUse) {
    Phone phone;
    EXPECT_EQ(receive(from_peer<tl_call_msg_terminate>()), TL_CALL_EMSGIGNORED);
    EXPECT_EQ(receive(from_peer<tl_call_msg_transport>()), TL_CALL_EADDRTOOEARLY);
    EXPECT_EQ(receive(from_peer<tl_call_msg_relay_latency>()), TL_CALL_EADDRTOOEARLY);
    EXPECT_EQ(receive(from_peer<tl_call_msg_accept>()), TL_CALL_EUNKNOWN);
    EXPECT_EQ(tl_call_set_mute(true), PJ_EINVALIDOP);
    EXPECT_EQ(set_audio_output(TL_CALL_ROUTE_LOUDSPEAKER), PJ_EINVALIDOP);
    EXPECT_EQ(tl_call_stop_audio_stream(), TL_CALL_ENOAUDIOSTREAM);
    EXPECT_EQ(tl_call_notify_network_change(), TL_CALL_ENOTACTIVE);
    EXPECT_EQ(tl_call_set_network_medium(TL_CALL_NETWORK_WIFI), TL_CALL_ENOTACTIVE);
    EXPECT_EQ(tl_call_get_caller_status(), TL_CALL_ENOTACTIVE);
    EXPECT_THAT(phone.take_journal(), IsEmpty());
}

TEST(Incoming, AnOfferOfTheWrongLengthTouchesNothing) {
    Phone phone;
    // Sender and id are those of an offer that would replace a ringing call if it were whole. At
    // 1665 of 1666 bytes it must change nothing, which shows that the length is checked before the
    // call at hand is given up.
    const auto second = offer_from(kPeer, "call-0002");
    const auto cut = bytes_of(second).first(1665);
    EXPECT_EQ(tl_call_handle_incoming_signaling_msg(cut), PJ_EINVAL);
    ASSERT_EQ(receive(offer_from_peer()), PJ_SUCCESS);
    phone.take_journal();

    EXPECT_EQ(tl_call_handle_incoming_signaling_msg(cut), PJ_EINVAL);
    EXPECT_THAT(phone.take_journal(), IsEmpty());
    EXPECT_EQ(current_call_id(), kCallId);
}

// When handling breaks off after the call has been set up, the half-made call must not linger: the
// client gets an event, the caller a reject, and the state returns to NONE.
TEST(Incoming, AnOfferThatFailedHalfWayEndsAndTellsTheCaller) {
    Phone phone;
    tl_call_field_stats at_the_end{};
    phone.set_hook([&](const Step& step, const void*) {
        if (step == TL_CALL_EVENT_CALL_ENDING) at_the_end = field_stats();
    });
    // The offer names a relay on port 9 but brings no token for it, which is found out only after
    // the state has become RECEIVED_CALL.
    auto offer = offer_from_peer(9);
    offer.tokens.count = 0;
    EXPECT_EQ(receive(offer), PJ_EINVAL);
    EXPECT_EQ(phone.take_journal(),
              (Journal{TL_CALL_STATE_RECEIVED_CALL, TL_CALL_EVENT_HANDLE_OFFER_FAILED,
                       TL_CALL_MSG_REJECT, TL_CALL_EVENT_CALL_ENDING, TL_CALL_STATE_NONE}));
    EXPECT_EQ(text_of(phone.last_sent<tl_call_msg_reject>().reason), "offer-processing-error");
    EXPECT_EQ(at_the_end.setup_error, TL_CALL_SETUP_HANDLE_OFFER_FAILED);

    // A failure that the client has heard of already is not told twice.
    tl_call_set_sample_rates_callback([](int32_t*, int*) { return PJ_EUNKNOWN; });
    EXPECT_EQ(receive(offer_from_peer()), PJ_EUNKNOWN);
    // The callback is set through a free function and not on the phone, so it is taken back as
    // soon as it has done its work.
    tl_call_set_sample_rates_callback(nullptr);
    EXPECT_EQ(phone.take_journal(),
              (Journal{TL_CALL_STATE_RECEIVED_CALL, TL_CALL_EVENT_NO_SAMPLING_RATE,
                       TL_CALL_MSG_REJECT, TL_CALL_EVENT_CALL_ENDING, TL_CALL_STATE_NONE}));
    EXPECT_EQ(at_the_end.setup_error, TL_CALL_SETUP_NO_SAMPLING_RATE);
    EXPECT_EQ(tl_call_accept(), PJ_EBUG);
}

// A failed send reports two events but no change of state. The call is still ringing, which is
// what lets the second accept succeed.
TEST(Incoming, AnAcceptThatCannotBeSentMayBeTriedAgain) {
    Phone phone;
    ASSERT_EQ(receive(offer_from_peer()), PJ_SUCCESS);
    phone.take_journal();
    phone.unsendable = TL_CALL_MSG_ACCEPT;
    EXPECT_EQ(tl_call_accept(), PJ_ESOCKETSTOP);
    EXPECT_EQ(phone.take_journal(),
              (Journal{TL_CALL_EVENT_ACCEPT_SEND_FAILED, TL_CALL_EVENT_ACCEPT_FAILED}));

    phone.unsendable = TL_CALL_MSG_NONE;
    EXPECT_EQ(tl_call_accept(), PJ_SUCCESS);
}

TEST(Incoming, ACheckKeyOfTheWrongLengthNeedsTheFallbackForDirectChecks) {
    Phone phone;
    auto offer = offer_from_peer();
    // A check key normally has 16 bytes. With 12 it is unusable, yet the offer is still accepted,
    // since the call can do without direct checks.
    offer.p2p_key_len = 12;
    for (const std::string_view fallback : {std::string_view{}, kFallbackP2pKey}) {
        ASSERT_EQ(tl_call_set_fallback_keys({}, fallback), PJ_SUCCESS);
        // A new log for each round, so that the count does not include the checks of the round
        // before.
        const CapturedLog log;
        ASSERT_EQ(receive(offer), PJ_SUCCESS);
        ASSERT_EQ(tl_call_accept(), PJ_SUCCESS);
        ASSERT_EQ(tl_call_notify_network_change(), PJ_SUCCESS);

        // With the fallback key, checks start twice between offer and network change. Without it
        // they must not start even when the network changes.
        EXPECT_EQ(log.count("Starting P2P connectivity checks"), fallback.empty() ? 0 : 2);
        const auto key = phone.last_sent<tl_call_msg_accept>().p2p_key;
        EXPECT_EQ(std::string(key.begin(), key.begin() + 16) == kFallbackP2pKey, !fallback.empty());
        tl_call_end(false);
    }
    EXPECT_EQ(tl_call_set_fallback_keys("too short", {}), PJ_EINVAL);
}

// A stranger is told "busy" whatever the state. The peer's own new offer replaces the call, and
// whether it rings or is accepted at once depends on how far the old call had come.
TEST(Incoming, ANewOfferDuringACallIsJudgedByWhoSendsItAndWhen) {
    Mirror mirror;
    const auto calling = [] { return tl_call_start(kPeer, kCallId) == PJ_SUCCESS; };
    const auto answered = [&] { return calling() && receive(Mirror::accept()) == PJ_SUCCESS; };
    const auto ringing = [] { return receive(offer_from_peer()) == PJ_SUCCESS; };
    const auto accepted = [&] { return ringing() && tl_call_accept() == PJ_SUCCESS; };
    const auto active = [&] { return mirror.take_call(mirror.offer()) && !tl_call_accept(); };
    // NONE can serve as the mark for a refusal because no accepted offer ends in that state.
    constexpr auto kBusy = TL_CALL_STATE_NONE;
    const struct {
        const char* name;
        std::function<bool()> prepare;
        std::string_view peer;
        std::string_view id;
        tl_call_state new_call;
    } cases[] = {
        {"both call, smaller id", calling, kPeer, "call-0000", TL_CALL_STATE_ACCEPT_SENT},
        {"both call, larger id", calling, kPeer, "call-0002", kBusy},
        {"calling, stranger", calling, "stranger", "call-0000", kBusy},
        {"answered", answered, kPeer, "call-0002", TL_CALL_STATE_ACCEPT_SENT},
        {"ringing", ringing, kPeer, "call-0002", TL_CALL_STATE_RECEIVED_CALL},
        {"ringing, stranger", ringing, "stranger", "call-0002", kBusy},
        {"accepted", accepted, kPeer, "call-0002", TL_CALL_STATE_RECEIVED_CALL},
        {"active", active, kPeer, "call-0002", TL_CALL_STATE_ACCEPT_SENT},
        {"active, stranger", active, "stranger", "call-0002", kBusy},
    };
    for (const auto& it : cases) {
        SCOPED_TRACE(it.name);
        ASSERT_TRUE(it.prepare());
        const double result = field_stats().result;
        // The count runs on over all cases, so it is compared with its value from before the
        // offer. It must not grow: a replaced call hands over to the new one without the client
        // seeing NONE in between.
        const int ends = mirror.phone.count(TL_CALL_STATE_NONE);
        const pj_status_t status = receive(offer_from(it.peer, it.id));

        if (it.new_call == kBusy) {
            EXPECT_EQ(status, TL_CALL_EALREADYSTARTED);
            const auto reject = mirror.phone.last_sent<tl_call_msg_reject>();
            EXPECT_EQ(text_of(reject.reason), "busy");
            // The reject must bear the newcomer's name and id. With those of the current call it
            // would reach the wrong party.
            EXPECT_EQ(text_of(reject.hdr.peer_jid), it.peer);
            EXPECT_EQ(text_of(reject.hdr.call_id), it.id);
            EXPECT_EQ(current_call_id(), kCallId);
            EXPECT_EQ(field_stats().result, result);
        } else {
            EXPECT_EQ(status, PJ_SUCCESS);
            EXPECT_EQ(tl_call_get_state(), it.new_call);
            EXPECT_EQ(current_call_id(), it.id);
        }
        EXPECT_EQ(mirror.phone.count(TL_CALL_STATE_NONE), ends);
        tl_call_end(false);
    }
}

}  // namespace
}  // namespace test
