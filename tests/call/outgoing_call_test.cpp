// The calling side, against records written by hand.

#include <arpa/inet.h>
#include <gmock/gmock.h>

#include <cmath>

#include "tests/call/phone.h"
#include "tests/support/captured_log.h"

namespace test {
namespace {

using testing::IsEmpty;

// Each test gets a phone of its own, so journals and counters start fresh.
class Outgoing : public testing::Test {
protected:
    /// A call that the server has acknowledged, with an empty journal.
    void ring(std::string_view call_id = kCallId) {
        ASSERT_EQ(tl_call_start(kPeer, call_id), PJ_SUCCESS);
        auto info = relay_info_from_server();
        // The size of the field is passed so that an id may fill it to the last byte, without a
        // NUL. One test rings with such an id of 32 characters.
        set_text(info.hdr.call_id, call_id, info.hdr.call_id.size());
        ASSERT_EQ(receive(info), PJ_SUCCESS);
        phone.take_journal();
    }

    Phone phone;
};

// What remains in the journal when a call is ended without telling the peer: no terminate is sent.
const Journal kTeardown{TL_CALL_EVENT_CALL_ENDING, TL_CALL_STATE_NONE};

// The result in the statistics follows the call step by step: started, acknowledged, missed once
// the peer has the offer, accepted. At any moment it is what would be reported if nothing more
// came.
TEST_F(Outgoing, GoesFromOfferToAcceptInOrder) {
    ASSERT_EQ(tl_call_start(kPeer, kCallId), PJ_SUCCESS);
    // Refused without a trace: the offer checked below and the journal at the end belong to the
    // first call.
    EXPECT_EQ(tl_call_start("someone else", "another"), TL_CALL_EALREADYSTARTED);
    EXPECT_EQ(field_stats().result, TL_CALL_RESULT_STARTED);

    const auto offer = phone.last_sent<tl_call_msg_offer>();
    EXPECT_EQ(text_of(offer.hdr.call_id), kCallId);
    EXPECT_EQ(text_of(offer.hdr.peer_jid), kPeer);
    EXPECT_EQ(+offer.audio_caps, 3);
    EXPECT_EQ(+offer.key_len, 30);
    EXPECT_EQ(+offer.p2p_key_len, 16);
    EXPECT_EQ(offer.cands.count, 1);
    EXPECT_THAT(bytes_of(offer).subspan(454), testing::Each(0));

    ASSERT_EQ(receive(relay_info_from_server()), PJ_SUCCESS);
    // The journal has a single acknowledgement and a single sound port, although the server's
    // answer came twice.
    EXPECT_EQ(receive(relay_info_from_server()), PJ_SUCCESS);  // and ignored
    EXPECT_EQ(field_stats().result, TL_CALL_RESULT_OFFER_ACKNOWLEDGED);
    phone.device.step(20);
    EXPECT_EQ(receive(from_peer<tl_call_msg_offer_receipt>()), PJ_SUCCESS);
    EXPECT_EQ(field_stats().result, TL_CALL_RESULT_MISSED);
    EXPECT_EQ(receive(keyed_from_peer<tl_call_msg_preaccept>()), PJ_SUCCESS);
    EXPECT_EQ(receive(keyed_from_peer<tl_call_msg_accept>()), PJ_SUCCESS);
    // A receipt normally sets the result to missed. Arriving after the accept, it must not take
    // back what has been reached.
    EXPECT_EQ(receive(from_peer<tl_call_msg_offer_receipt>()), PJ_SUCCESS);  // overtaken
    EXPECT_EQ(field_stats().result, TL_CALL_RESULT_ACCEPTED);
    EXPECT_EQ(tl_call_end(true), PJ_SUCCESS);

    EXPECT_EQ(phone.take_journal(),
              (Journal{TL_CALL_STATE_CALLING, TL_CALL_MSG_OFFER, TL_CALL_EVENT_OFFER_SENT,
                       TL_CALL_EVENT_OFFER_ACK_RECEIVED, TL_CALL_EVENT_WILL_CREATE_SOUND_PORT,
                       TL_CALL_EVENT_SOUND_PORT_CREATED, TL_CALL_EVENT_ACCEPT_RECEIVED,
                       TL_CALL_STATE_ACCEPT_RECEIVED, TL_CALL_MSG_TERMINATE,
                       TL_CALL_EVENT_CALL_ENDING, TL_CALL_STATE_NONE}));
    EXPECT_EQ(text_of(phone.last_sent<tl_call_msg_terminate>().reason), "");
    EXPECT_FALSE(phone.device.state().open);
    // The worker must have ended along with the call, and a second end finds no call to act on.
    EXPECT_EQ(phone.workers_ended, 1);
    EXPECT_EQ(tl_call_end(true), TL_CALL_ENOTACTIVE);
}

TEST_F(Outgoing, RingsAsInThePeersCountryUntilItIsBusy) {
    ring();
    // Twelve frames of 20 ms are 240 ms, just inside the first tone. The next twenty lead to 640
    // ms, into the pause.
    phone.device.step(12);
    EXPECT_TRUE(hears(phone.device, 425));  // the first 250 ms of code 49
    phone.device.step(20);
    EXPECT_TRUE(hears_nothing(phone.device));

    auto busy = from_peer<tl_call_msg_reject>();
    set_text(busy.reason, "busy");
    // Remembers where the recording stands, so that the cadence is measured on the busy tone alone
    // and not on the ringback before it.
    const size_t before_busy = phone.device.speaker().size();
    ASSERT_EQ(receive(busy), PJ_SUCCESS);
    phone.device.step(20);
    EXPECT_TRUE(hears(phone.device, 480, -1) && hears(phone.device, 620, -1));
    // A busy peer does not end the call. It stays in CALLING and plays the tone until the user
    // hangs up.
    EXPECT_EQ(tl_call_get_state(), TL_CALL_STATE_CALLING);
    phone.device.step(200);
    for (const int stretch : cadence_msec(phone.device, before_busy)) {
        EXPECT_NEAR(stretch, 500, 10);  // on and off alike
    }
    // Guards the loop above, which would pass on an empty list. The 220 frames since the reject
    // last 4.4 seconds, enough for eight whole stretches of 500 ms.
    EXPECT_GE(cadence_msec(phone.device, before_busy).size(), 6);

    ASSERT_EQ(tl_call_end(true), PJ_SUCCESS);
    // The call was never answered, and the terminate says so. After an accept the reason is empty.
    EXPECT_EQ(text_of(phone.last_sent<tl_call_msg_terminate>().reason), "timeout");
}

// Known reasons map to a result of their own, and the three about keys and rates share result 6
// and differ in the setup error. An unknown text falls to result 9.
TEST_F(Outgoing, TheReasonOfARejectDecidesTheResult) {
    const struct {
        std::string reason;
        int result;
        int setup_error;
    } cases[] = {
        {"", 2, 0},
        {"uncallable", 3, 0},
        {"busy", 5, 0},
        {"incompatible-srtp-key-exchange", 6, 11},
        {"srtp-key-generation-error", 6, 12},
        {"unsupported-audio-caps", 6, 13},
        {std::string(128, 'x'), 9, 0},  // without a NUL
    };
    std::string told;
    // For this event the hook's pointer is the reason as text. It is copied here, to be compared
    // after the call has returned.
    phone.set_hook([&](const Step& step, const void* reason) {
        if (step == TL_CALL_EVENT_REJECT_RECEIVED) told = static_cast<const char*>(reason);
    });
    for (const auto& it : cases) {
        SCOPED_TRACE(it.reason);
        ring();
        auto reject = from_peer<tl_call_msg_reject>();
        set_text(reject.reason, it.reason, reject.reason.size());
        ASSERT_EQ(receive(reject), PJ_SUCCESS);

        // The client gets a terminated string, so of 128 characters without a NUL it sees 127.
        // Shorter reasons arrive whole.
        EXPECT_EQ(told, it.reason.substr(0, 127));
        const tl_call_field_stats stats = field_stats();
        EXPECT_EQ(stats.result, it.result);
        // A setup error that was never set is NaN, which equals nothing, not even itself. It is
        // turned into 0 to fit the table.
        EXPECT_EQ(std::isnan(stats.setup_error) ? 0 : stats.setup_error, it.setup_error);
        EXPECT_TRUE(std::isnan(stats.term_reason) && std::isnan(stats.call_ms));
        // A reject leaves the call standing, so it has to be ended here, or the next ring() would
        // find a call already started.
        tl_call_end(false);
    }
}

TEST_F(Outgoing, TheServerMayRefuseOrAnswerBadly) {
    ASSERT_EQ(tl_call_start(kPeer, kCallId), PJ_SUCCESS);
    phone.take_journal();
    auto info = relay_info_from_server(9);
    // An answer cut short is passed over with success and without an event, as the journal further
    // down shows.
    EXPECT_EQ(tl_call_handle_incoming_signaling_msg(bytes_of(info).first(1312)), PJ_SUCCESS);

    info.error_code = 403;
    // The server need not bear the peer's name: an answer under another name still counts, whereas
    // the peer's own records are refused in that case.
    set_text(info.hdr.peer_jid, "the server");
    EXPECT_EQ(receive(info), PJ_SUCCESS);
    EXPECT_EQ(field_stats().result, TL_CALL_RESULT_SERVER_NACK);
    EXPECT_EQ(field_stats().nack_code, 403);

    info.error_code = 0;
    auto malformed = info;
    // The count is changed without adding entries, so it has to be checked before anything is read
    // by it.
    malformed.relays.count = 9;
    EXPECT_EQ(receive(malformed), PJ_EINVAL);
    EXPECT_EQ(field_stats().result, TL_CALL_RESULT_SERVER_NACK);
    auto mismatched = info;
    // One token more than the answer came with is enough to have it refused.
    mismatched.tokens.add(info.tokens.entries[0]);
    EXPECT_EQ(receive(mismatched), PJ_EINVAL);
    EXPECT_EQ(phone.take_journal(), Journal{TL_CALL_EVENT_OFFER_NACK_RECEIVED});
    EXPECT_EQ(tl_call_get_state(), TL_CALL_STATE_CALLING);

    // Nothing that was refused counts as the server's answer.
    EXPECT_EQ(receive(info), PJ_SUCCESS);
    EXPECT_EQ(field_stats().result, TL_CALL_RESULT_OFFER_ACKNOWLEDGED);
    EXPECT_EQ(phone.take_journal(),
              (Journal{TL_CALL_EVENT_OFFER_ACK_RECEIVED, TL_CALL_EVENT_WILL_CREATE_SOUND_PORT,
                       TL_CALL_EVENT_SOUND_PORT_CREATED}));
}

TEST_F(Outgoing, TakesTheRelayThatTheAcceptElectsWithItsLatency) {
    const CapturedLog log;
    ASSERT_EQ(tl_call_start(kPeer, kCallId), PJ_SUCCESS);
    constexpr uint16_t kPorts[] = {9, 19};  // on loopback, and nothing answers
    auto info = relay_info_from_server(kPorts[0]);
    // The order of adding gives the index that the log lines name: port 9 is relay 0, port 19 is
    // relay 1.
    info.relays.add({htonl(INADDR_LOOPBACK), htons(kPorts[1])});
    ASSERT_EQ(receive(info), PJ_SUCCESS);

    auto accept = keyed_from_peer<tl_call_msg_accept>();
    accept.relay_ip = htonl(INADDR_LOOPBACK);
    accept.relay_port = htons(kPorts[0]);
    accept.relay_latency = 40;
    ASSERT_EQ(receive(accept), PJ_SUCCESS);
    EXPECT_EQ(log.count("Min latency relay idx (from callee): 0, RTT: 40ms"), 1);

    // A later election is an older one if it is worse than the Accept's.
    auto election = from_peer<tl_call_msg_relay_election>();
    election.relay_ip = htonl(INADDR_LOOPBACK);
    election.relay_port = htons(kPorts[1]);
    election.relay_latency = 41;
    ASSERT_EQ(receive(election), PJ_SUCCESS);
    EXPECT_EQ(log.count("Ignoring relay election for idx 1 (41ms > 40ms)"), 1);
    // An equal latency is enough to win. At 41 ms the election lost to the accept's 40 ms; at 40
    // ms it takes over and the choice moves to relay 1.
    election.relay_latency = 40;
    ASSERT_EQ(receive(election), PJ_SUCCESS);
    EXPECT_EQ(log.count("Min latency relay idx (from callee): 1, RTT: 40ms"), 1);
}

// The sound port is opened by the server's answer, even when the accept came first. Ringback,
// though, must not start in a call that has been answered.
TEST_F(Outgoing, AnAnswerThatOvertakesTheServerRingsNothing) {
    ASSERT_EQ(tl_call_start(kPeer, kCallId), PJ_SUCCESS);
    ASSERT_EQ(receive(keyed_from_peer<tl_call_msg_accept>()), PJ_SUCCESS);
    phone.take_journal();
    ASSERT_EQ(receive(relay_info_from_server()), PJ_SUCCESS);
    EXPECT_EQ(phone.take_journal(),
              (Journal{TL_CALL_EVENT_OFFER_ACK_RECEIVED, TL_CALL_EVENT_WILL_CREATE_SOUND_PORT,
                       TL_CALL_EVENT_SOUND_PORT_CREATED}));
    // Twelve frames, or 240 ms, end within the 250 ms for which the first tone would last, so
    // silence here is not just the pause.
    phone.device.step(12);  // into where the ringback would be on
    EXPECT_TRUE(hears_nothing(phone.device));
    EXPECT_EQ(field_stats().result, TL_CALL_RESULT_ACCEPTED);
}

// The rates of a preaccept may be adopted only once it has passed as a whole. Had the refused
// 48000 stuck, the accept with 16000 would find nothing in common.
TEST_F(Outgoing, ARefusedPreacceptLeavesTheRatesForTheAccept) {
    ring();
    auto only_48k = keyed_from_peer<tl_call_msg_preaccept>();
    only_48k.audio_caps = TL_CALL_AUDIO_CAP_48000;
    EXPECT_EQ(receive(only_48k), PJ_EINVAL);
    auto only_16k = keyed_from_peer<tl_call_msg_accept>();
    only_16k.audio_caps = TL_CALL_AUDIO_CAP_16000;
    EXPECT_EQ(receive(only_16k), PJ_SUCCESS);
    EXPECT_EQ(phone.take_journal(),
              (Journal{TL_CALL_EVENT_ACCEPT_RECEIVED, TL_CALL_STATE_ACCEPT_RECEIVED}));
    EXPECT_EQ(field_stats().result, TL_CALL_RESULT_ACCEPTED);
}

TEST_F(Outgoing, RefusesRecordsThatAreNotItsOwn) {
    // The id fills its field, so there is no NUL to stop at. The variant used below lacks one
    // character and must not pass for the same id.
    const std::string full_id(32, 'i');
    ring(full_id);
    const auto send = [](tl_call_msg_type type, size_t size, std::string_view id,
                         std::string_view peer) {
        // An offer is the longest record used here, so its bytes can be cut to the size of any
        // other type.
        auto bytes = tl_call_make_msg<tl_call_msg_offer>(id, peer);
        bytes.hdr.type = type;
        return tl_call_handle_incoming_signaling_msg(bytes_of(bytes).first(size));
    };
    // The sizes are the right ones for each type, so that a refusal is due to sender or id and not
    // to length.
    const std::pair<tl_call_msg_type, size_t> from_the_peer_only[] = {
        {TL_CALL_MSG_ACCEPT, 464},        {TL_CALL_MSG_PREACCEPT, 361},
        {TL_CALL_MSG_TERMINATE, 225},     {TL_CALL_MSG_TRANSPORT, 154},
        {TL_CALL_MSG_RELAY_LATENCY, 178}, {TL_CALL_MSG_RELAY_ELECTION, 107}};
    for (const auto& [type, size] : from_the_peer_only) {
        EXPECT_EQ(send(type, size, full_id, "an intruder"), TL_CALL_EALREADYSTARTED) << +type;
        EXPECT_EQ(send(type, size, full_id.substr(1), kPeer), TL_CALL_EALREADYSTARTED) << +type;
    }
    EXPECT_EQ(send(TL_CALL_MSG_TERMINATE, 0, full_id, kPeer), PJ_EINVAL);
    // Two kinds of too short: 96 bytes give PJ_ETOOSMALL, while 224, one less than a whole
    // terminate, give PJ_EINVAL. One byte too many, as in the reject of 226, is refused as well.
    EXPECT_EQ(send(TL_CALL_MSG_TERMINATE, 96, full_id, kPeer), PJ_ETOOSMALL);
    EXPECT_EQ(send(TL_CALL_MSG_TERMINATE, 224, full_id, kPeer), PJ_EINVAL);
    EXPECT_EQ(send(TL_CALL_MSG_REJECT, 226, full_id, kPeer), PJ_EINVAL);
    // Length, sender and id are all right here. The calling side simply does not take this record.
    EXPECT_EQ(send(TL_CALL_MSG_RELAY_LATENCY, 178, full_id, kPeer), TL_CALL_EUNKNOWN);
    EXPECT_EQ(send(tl_call_msg_type{200}, 178, full_id, kPeer), TL_CALL_EUNKNOWN);
    EXPECT_THAT(phone.take_journal(), IsEmpty());

    // Knowing the id of the call does not help a stranger. The offer is answered as any other
    // during a call, and the answer goes to its sender.
    EXPECT_EQ(send(TL_CALL_MSG_OFFER, 1666, full_id, "a mirror"), TL_CALL_EALREADYSTARTED);
    const auto reject = phone.last_sent<tl_call_msg_reject>();
    EXPECT_EQ(text_of(reject.reason), "busy");
    EXPECT_EQ(text_of(reject.hdr.peer_jid), "a mirror");
    EXPECT_EQ(text_of(reject.hdr.call_id), full_id);

    // An empty sender is let through if the id is right. The terminate then ends the call, and
    // none is sent in return.
    EXPECT_EQ(send(TL_CALL_MSG_TERMINATE, 225, full_id, ""), PJ_SUCCESS);
    EXPECT_EQ(phone.take_journal(), (Journal{TL_CALL_MSG_REJECT, TL_CALL_EVENT_TERMINATE_RECEIVED,
                                             TL_CALL_EVENT_CALL_ENDING, TL_CALL_STATE_NONE}));
}

// An accept that cannot be used is reported and recorded as a setup error, but the call stays in
// place until the client ends it.
TEST_F(Outgoing, AnAcceptThatCannotBeUsedFails) {
    auto no_common_rate = keyed_from_peer<tl_call_msg_accept>();
    no_common_rate.audio_caps = TL_CALL_AUDIO_CAP_48000;
    const std::pair<tl_call_msg_accept, pj_status_t> cases[] = {
        {no_common_rate, PJ_EINVAL},
        {keyed_from_peer<tl_call_msg_accept>(12), TL_CALL_ESRTP},  // there is no fallback key
    };
    for (const auto& [accept, status] : cases) {
        ring();
        EXPECT_EQ(receive(accept), status);
        EXPECT_EQ(phone.take_journal(),
                  (Journal{TL_CALL_EVENT_ACCEPT_RECEIVED, TL_CALL_STATE_ACCEPT_RECEIVED,
                           TL_CALL_EVENT_HANDLE_ACCEPT_FAILED}));
        EXPECT_EQ(field_stats().setup_error, TL_CALL_SETUP_HANDLE_ACCEPT_FAILED);
        tl_call_end(false);
    }

    ring();
    // One byte short of 464. The length is checked before the state changes, so ACCEPT_RECEIVED
    // appears as an event but not as a state.
    EXPECT_EQ(tl_call_handle_incoming_signaling_msg(bytes_of(no_common_rate).first(463)),
              PJ_EINVAL);
    EXPECT_EQ(phone.take_journal(),
              (Journal{TL_CALL_EVENT_ACCEPT_RECEIVED, TL_CALL_EVENT_HANDLE_ACCEPT_FAILED}));
}

// The offer had a plain key of 30 bytes, so a public value of 192 has no counterpart to be
// combined with. Unlike other unusable accepts, this one ends the call at once and sends the peer
// a reject. The two failure events come after the state is back at NONE.
TEST_F(Outgoing, APublicValueInAnswerToAPlainKeyEndsTheCall) {
    ring();
    EXPECT_EQ(receive(keyed_from_peer<tl_call_msg_accept>(192)), TL_CALL_ESRTP);
    EXPECT_EQ(phone.take_journal(),
              (Journal{TL_CALL_EVENT_ACCEPT_RECEIVED, TL_CALL_STATE_ACCEPT_RECEIVED,
                       TL_CALL_MSG_REJECT, TL_CALL_EVENT_CALL_ENDING, TL_CALL_STATE_NONE,
                       TL_CALL_EVENT_INCOMPATIBLE_SRTP_KEY_EXCHANGE,
                       TL_CALL_EVENT_HANDLE_ACCEPT_FAILED}));
    EXPECT_EQ(text_of(phone.last_sent<tl_call_msg_reject>().reason),
              "incompatible-srtp-key-exchange");
}

TEST_F(Outgoing, AStartThatFailsLeavesNoCall) {
    // The longest peer name has 63 characters. With 64 the start fails before the state changes,
    // so CALL_ENDING is the only entry.
    EXPECT_EQ(tl_call_start(std::string(64, '1'), kCallId), PJ_EINVAL);
    EXPECT_EQ(phone.take_journal(), Journal{TL_CALL_EVENT_CALL_ENDING});

    phone.use_diffie_hellman();
    phone.unsendable = TL_CALL_MSG_OFFER;
    // This name just fits, so the start gets as far as sending. OFFER_SENT is reported even so,
    // and the failure follows it.
    EXPECT_EQ(tl_call_start(std::string(63, '1'), kCallId), -1);
    EXPECT_EQ(phone.take_journal(), (Journal{TL_CALL_STATE_CALLING, TL_CALL_EVENT_OFFER_SENT,
                                             TL_CALL_EVENT_OFFER_SEND_FAILED,
                                             TL_CALL_EVENT_CALL_ENDING, TL_CALL_STATE_NONE}));
    // The key context made for the exchange must be released on the failing path too.
    EXPECT_EQ(phone.key_contexts, 0);
}

TEST_F(Outgoing, ACallWhoseTerminateCannotBeSentStays) {
    ring();
    phone.unsendable = TL_CALL_MSG_TERMINATE;
    // The call is kept so that the client can try again or give up. It is marked as ended locally,
    // and active_ms is -1 because it never became active.
    EXPECT_EQ(tl_call_end(true), -1);
    tl_call_info info{};
    ASSERT_EQ(tl_call_get_call_info(&info), PJ_SUCCESS);
    EXPECT_TRUE(info.ended_locally && !info.is_callee && info.active_ms == -1);

    // Without a terminate there is nothing that could fail to be sent. The journal holds this
    // teardown alone, so the failed attempt reported nothing.
    EXPECT_EQ(tl_call_end(false), PJ_SUCCESS);
    EXPECT_EQ(phone.take_journal(), kTeardown);
}

TEST_F(Outgoing, ADeviceThatWillNotOpenIsTriedThreeTimes) {
    // Two failures are made up for by the third try. Three use up the tries, and the client hears
    // of one failed creation, not of three.
    phone.device.fail_creations(2);
    ring();
    EXPECT_TRUE(phone.device.state().running);
    tl_call_end(false);

    phone.device.fail_creations(3);
    ASSERT_EQ(tl_call_start(kPeer, kCallId), PJ_SUCCESS);
    phone.take_journal();
    EXPECT_NE(receive(relay_info_from_server()), PJ_SUCCESS);
    EXPECT_EQ(phone.take_journal(),
              (Journal{TL_CALL_EVENT_OFFER_ACK_RECEIVED, TL_CALL_EVENT_WILL_CREATE_SOUND_PORT,
                       TL_CALL_EVENT_SOUND_PORT_CREATE_FAILED, TL_CALL_EVENT_AUDIO_INIT_ERROR}));
    EXPECT_EQ(field_stats().setup_error, TL_CALL_SETUP_AUDIO_INIT_ERROR);
}

TEST_F(Outgoing, ChoosesTheClockRateFromItsCapsAndTheDevice) {
    // The callback is a plain function pointer and its lambda cannot capture, so the rates reach
    // it through a static.
    static const std::vector<int32_t>* device_rates;
    tl_call_set_sample_rates_callback([](int32_t* rates, int* count) {
        *count = static_cast<int>(std::ranges::copy(*device_rates, rates).out - rates);
        return PJ_SUCCESS;
    });
    const struct {
        std::vector<int32_t> rates;
        tl_call_audio_caps caps;
        pj_status_t status;
        unsigned chosen;
    } cases[] = {
        {{8000, 16000, 44100}, 0, PJ_SUCCESS, 16000},
        {{8000, 16000, 24000, 48000}, 15, PJ_SUCCESS, 48000},
        {{8000, 24000}, 3, PJ_SUCCESS, 8000},
        {{8000, 44100}, 8, PJ_SUCCESS, 44100},
        {{}, 3, PJ_EUNKNOWN},
        {{8000, 2'000'000}, 3, PJ_EBUG},
    };
    for (const auto& it : cases) {
        // Has to point at this case before the server's answer arrives, since that is when the
        // device is asked for its rates.
        device_rates = &it.rates;
        ASSERT_EQ(tl_call_start(kPeer, kCallId), PJ_SUCCESS);
        auto info = relay_info_from_server();
        info.voip_params.audio_caps = it.caps;
        EXPECT_EQ(receive(info), it.status);
        if (it.status == PJ_SUCCESS) {
            EXPECT_EQ(phone.device.state().param.clock_rate, it.chosen);
            // A fiftieth of a second is 20 ms, so 48000 makes 960 samples per frame and 44100
            // makes 882.
            EXPECT_EQ(phone.device.state().param.samples_per_frame, it.chosen / 50);
        } else {
            EXPECT_EQ(field_stats().setup_error, TL_CALL_SETUP_NO_SAMPLING_RATE);
        }
        tl_call_end(false);
    }
}

}  // namespace
}  // namespace test
