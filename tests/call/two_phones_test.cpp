// Two engines in two processes, in real time, with nothing imagined but the server between them.

#include <gmock/gmock.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <csignal>

#include "host/relay/relay.h"
#include "tests/call/phone.h"
#include "tests/support/eventually.h"

namespace test {
namespace {

constexpr unsigned kRate = 16000;

/// One of the two. Records cross a socket pair, and the side that sends an offer plays the server.
class Side {
public:
    // The cast holds only for steps whose text begins with MESSAGE, since their payload points to
    // a span with the record, so the text must be checked first. The hook is set in the body
    // because it uses line_ and inbox_, which are declared after phone and don't exist until all
    // members are built.
    Side(bool first, int line) : is_first(first), line_(line) {
        phone.set_hook([this](const Step& step, const void* payload) {
            if (step.text.starts_with("MESSAGE")) carry(*static_cast<const Bytes*>(payload));
        });
    }
    // Runs while relay and phone are still alive, as members go only after this body.
    ~Side() { tl_call_end(false); }

    /// Hands the peer's records to the engine, but for those held back, until the condition holds.
    [[nodiscard]] bool until(auto condition) {
        bool held = false;
        const bool in_time = eventually([&] {
            take_in();
            held = condition();
            // Listening takes time, and must leave the audio threads theirs.
            if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return held || peer_is_gone_;
        });
        return in_time && held;
    }
    // The number is a total since the phone began to count, so waiting for a further step means
    // asking for the old count plus one, as connect does.
    [[nodiscard]] bool until(const Step& step, int times) {
        return until([&] { return phone.count(step) >= times; });
    }

    /// Waits until the other side has come as far.
    [[nodiscard]] bool meet() {
        send(line_, "", 1, MSG_NOSIGNAL);
        ++meetings_;
        return until([&] { return peer_meetings_ >= meetings_; });
    }

    /// Each time in new voices, so that nothing from before can pass for them.
    [[nodiscard]] bool both_hear() {
        pitch_ += 100;
        phone.device.clear_speaker();
        phone.device.play_into_microphone(sine(voice(is_first), kRate, 70));
        return until([&] { return hears_peer(); }) && meet();
    }

    bool hears_peer() const { return hears(phone.device, voice(!is_first)); }

    // The caller returns as soon as its call is started, while the callee waits for the offer and
    // accepts it. Offers are counted first, so that in a later call an earlier offer is not taken
    // for the new one; none can slip in between, as records reach the engine only through take_in.
    [[nodiscard]] bool connect(std::string_view call_id = kCallId) {
        const int offers = phone.count(TL_CALL_EVENT_OFFER_RECEIVED);
        return is_first ? tl_call_start(kPeer, call_id) == PJ_SUCCESS
                        : until(TL_CALL_EVENT_OFFER_RECEIVED, offers + 1) && !tl_call_accept();
    }

    [[nodiscard]] bool uses(tl_call_transport_kind kind) {
        return until([&] { return field_stats().transport == static_cast<double>(kind); }) &&
               meet();
    }

    const bool is_first;
    // Declared before phone and so destroyed after it: the relay outlives the engine's user.
    host::Relay relay;
    Phone phone{AudioDevice::Pace::real_time};
    // Type of the records that take_in leaves in the inbox. Going back to TL_CALL_MSG_NONE hands
    // them over at the next round of until.
    tl_call_msg_type held_back = TL_CALL_MSG_NONE;

private:
    using Bytes = std::span<const uint8_t>;

    double voice(bool first) const { return first ? pitch_ : pitch_ + 50; }

    // Passes records on unchanged, except an offer, which gets what a server would add: here, the
    // port of the sender's own relay. Both sides thus meet at the caller's relay.
    void carry(Bytes record) {
        if (record.front() != TL_CALL_MSG_OFFER) {
            send(line_, record.data(), record.size(), MSG_NOSIGNAL);
            return;
        }
        auto offer = tl_call_read_msg<tl_call_msg_offer>(record).value();
        add_server_part(offer.relays, offer.tokens, offer.voip_params, relay.port());
        send(line_, &offer, sizeof offer, MSG_NOSIGNAL);

        // The server's answer to the caller needs the offer's call id. It is queued, not handed
        // over here, because this runs inside the engine's own hook; take_in delivers it later.
        auto info = relay_info_from_server(relay.port());
        info.hdr.call_id = offer.hdr.call_id;
        inbox_.emplace_back(bytes_of(info).begin(), bytes_of(info).end());
    }

    // One packet is one message. A record must fit into the 2048 bytes, since the socket drops the
    // rest of a longer packet.
    void take_in() {
        std::array<uint8_t, 2048> bytes;
        ssize_t size = 0;
        while ((size = recv(line_, bytes.data(), bytes.size(), MSG_DONTWAIT)) > 0) {
            if (size == 1) ++peer_meetings_;
            if (size > 1) inbox_.emplace_back(bytes.begin(), bytes.begin() + size);
        }
        // The loop ends on 0 when the peer has closed its end, and on -1 when nothing is waiting;
        // only the former means that it is gone.
        peer_is_gone_ = size == 0;
        // The inbox is emptied before the loop because handling a record can make the engine send,
        // and carry may then append to inbox_. Records held back return to it in their old order.
        for (std::vector<uint8_t>& record : std::exchange(inbox_, {})) {
            if (record.front() == held_back) {
                inbox_.push_back(std::move(record));
            } else {
                tl_call_handle_incoming_signaling_msg(record);
            }
        }
    }

    const int line_;
    std::vector<std::vector<uint8_t>> inbox_;
    double pitch_ = 600;
    int meetings_ = 0;
    int peer_meetings_ = 0;
    bool peer_is_gone_ = false;
};

/// Runs the script in this process, as the first side, and in a child, as the second.
void on_both_sides(const std::function<void(Side&)>& script) {
    int line[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, line), 0);
    // Otherwise the child would inherit unwritten output and print it a second time on exit.
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    const bool first = child != 0;
    // A child that hangs doesn't outlive the test run.
    if (!first) prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent, with first as 1, closes line[1] and keeps line[0]; the child does the reverse.
    // If either kept both ends open, the other side's departure would never show as a read of 0.
    close(line[first]);
    {
        SCOPED_TRACE(first ? "first side" : "second side");
        // Lives in a block of its own, so that the call is ended before the socket is closed.
        Side side{first, line[!first]};
        script(side);
    }
    close(line[!first]);
    // The child must stop here, or it would go on to run the remaining tests as well. Its failures
    // reach the parent only through this exit code.
    if (!first) exit(testing::Test::HasFailure() ? EXIT_FAILURE : EXIT_SUCCESS);

    // Starts as a failure, so that a waitpid that fails is not taken for success.
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0) << "the second side failed";
}

using KeysAndPath = std::tuple<bool, bool, bool>;
class TwoPhonesWith : public testing::TestWithParam<KeysAndPath> {};

TEST_P(TwoPhonesWith, HearEachOtherUntilOneHangsUp) {
    on_both_sides([](Side& side) {
        const auto [caller_has_dh, callee_has_dh, direct] = GetParam();
        if (side.is_first ? caller_has_dh : callee_has_dh) side.phone.use_diffie_hellman();
        debug_set_p2p_transport_enabled(direct);
        // A direct call does without the relay.
        side.relay.set_conditions({.silent = direct});
        ASSERT_TRUE(side.connect());
        ASSERT_TRUE(side.both_hear());
        ASSERT_TRUE(side.uses(direct ? TL_CALL_TRANSPORT_P2P : TL_CALL_TRANSPORT_UDP_RELAY));

        // Only the callee sends an accept, so the key length is checked on its side: 192 if both
        // have Diffie-Hellman, 30 as soon as one lacks it.
        if (!side.is_first) {
            EXPECT_EQ(+side.phone.last_sent<tl_call_msg_accept>().key_len,
                      caller_has_dh && callee_has_dh ? 192 : 30);
            ASSERT_EQ(tl_call_end(true), PJ_SUCCESS);
        }
        ASSERT_TRUE(side.until(TL_CALL_STATE_NONE, 1));
        // The bool counts as a number: one terminate for the caller, none for the callee, who hung
        // up.
        EXPECT_EQ(side.phone.count(TL_CALL_EVENT_TERMINATE_RECEIVED), side.is_first);
        EXPECT_EQ(side.phone.key_contexts, 0);
    });
}

INSTANTIATE_TEST_SUITE_P(, TwoPhonesWith,
                         testing::Values(KeysAndPath{true, true, true},
                                         KeysAndPath{true, true, false},
                                         KeysAndPath{true, false, true},
                                         KeysAndPath{false, true, false},
                                         KeysAndPath{false, false, true}));

TEST(TwoPhones, TheCallerHearsTheCalleeBeforeTheAcceptArrives) {
    on_both_sides([](Side& side) {
        side.phone.use_diffie_hellman();
        side.held_back = TL_CALL_MSG_ACCEPT;
        if (side.is_first) {
            ASSERT_EQ(tl_call_start(kPeer, kCallId), PJ_SUCCESS);
        }
        // Both have their relay before the callee accepts, so the accept is the only thing the
        // caller still lacks.
        ASSERT_TRUE(side.until(TL_CALL_EVENT_RELAY_CREATE_SUCCESS, 1) && side.meet());
        if (!side.is_first) {
            ASSERT_EQ(tl_call_accept(), PJ_SUCCESS);
        }
        ASSERT_TRUE(side.both_hear());

        side.held_back = TL_CALL_MSG_NONE;
        ASSERT_TRUE(side.uses(TL_CALL_TRANSPORT_P2P));
        ASSERT_TRUE(side.both_hear());
        // The late accept must neither move the call back to an earlier state nor start the audio
        // again.
        EXPECT_EQ(side.phone.count(TL_CALL_STATE_ACCEPT_RECEIVED), 0);
        EXPECT_EQ(side.phone.count(TL_CALL_EVENT_AUDIO_STREAM_STARTED), 1);
    });
}

class TwoPhonesOvertaken : public testing::TestWithParam<bool> {};

TEST_P(TwoPhonesOvertaken, GetThroughWhenTheAcceptComesBeforeTheServersAnswer) {
    on_both_sides([](Side& side) {
        const bool direct_only = GetParam();
        side.relay.set_conditions({.silent = direct_only});
        // The direct path is found before the server's answer is let through.
        side.held_back = TL_CALL_MSG_RELAY_INFO;
        ASSERT_TRUE(side.connect());
        // Only the caller waits, because carry puts the server's answer into the caller's inbox
        // alone.
        ASSERT_TRUE(!side.is_first || side.until(TL_CALL_EVENT_P2P_NEGOTIATION_SUCCESS, 1));
        side.held_back = TL_CALL_MSG_NONE;

        ASSERT_TRUE(side.both_hear());
        if (direct_only) {
            ASSERT_TRUE(side.uses(TL_CALL_TRANSPORT_P2P));
        }
        EXPECT_EQ(tl_call_get_state(), TL_CALL_STATE_CALL_ACTIVE);
        EXPECT_EQ(field_stats().result, TL_CALL_RESULT_CONNECTED);
        EXPECT_EQ(side.phone.count(TL_CALL_EVENT_AUDIO_INIT_ERROR), 0);
        // A side that leaves ends its call, so both stay until each has made its checks.
        ASSERT_TRUE(side.meet());
    });
}

INSTANTIATE_TEST_SUITE_P(, TwoPhonesOvertaken, testing::Bool());

TEST(TwoPhones, WhoCallEachOtherAtOnceEndUpInOneCall) {
    on_both_sides([](Side& side) {
        ASSERT_EQ(tl_call_start(kPeer, side.is_first ? "call-b" : "call-a"), PJ_SUCCESS);
        ASSERT_TRUE(side.both_hear());
        // Both started as callers, yet the statuses must differ, which shows that they settled on
        // the same call.
        EXPECT_EQ(tl_call_get_caller_status(), side.is_first ? 1 : 0);
        EXPECT_EQ(side.phone.count(TL_CALL_EVENT_REJECT_RECEIVED), 0);
        ASSERT_TRUE(side.meet());
    });
}

TEST(TwoPhones, ACallerThatLostItsCallIsTakenBackWithoutRinging) {
    on_both_sides([](Side& side) {
        ASSERT_TRUE(side.connect() && side.both_hear());
        if (side.is_first) {
            ASSERT_TRUE(!tl_call_end(false) && side.connect("call-0002"));
        }
        // The callee never accepts the second call, so a second active state shows that the engine
        // took the caller back by itself. The count of 2 includes the first call.
        ASSERT_TRUE(side.until(TL_CALL_STATE_CALL_ACTIVE, 2) && side.both_hear());
    });
}

TEST(TwoPhones, EitherSideMayMuteOrPause) {
    on_both_sides([](Side& side) {
        ASSERT_TRUE(side.connect() && side.both_hear());
        const auto falls_silent = [&] {
            return side.until([&] { return hears_nothing(side.phone.device); });
        };
        for (const bool first_acts : {true, false}) {
            const bool acts = side.is_first == first_acts;
            // The meeting holds the mute until the other side has noticed the silence.
            ASSERT_TRUE((acts ? !tl_call_set_mute(true) : falls_silent()) && side.meet());
            ASSERT_TRUE((!acts || !tl_call_set_mute(false)) && side.both_hear());

            // The side that pauses doesn't tell the other engine; the test does so on the other
            // side.
            ASSERT_EQ(
                acts ? tl_call_stop_audio_stream() : tl_call_mark_peer_aud_stream_stopped(true), 0);
            ASSERT_TRUE((acts || side.until([&] { return !side.hears_peer(); })) && side.meet());
            ASSERT_EQ(
                acts ? tl_call_start_audio_stream() : tl_call_mark_peer_aud_stream_stopped(false),
                0);
            ASSERT_TRUE(side.both_hear());
        }
    });
}

class TwoPhonesOn : public testing::TestWithParam<tl_call_transport_kind> {};

TEST_P(TwoPhonesOn, FindEachOtherAgainWhenEitherChangesItsNetwork) {
    on_both_sides([](Side& side) {
        debug_set_p2p_transport_enabled(GetParam() == TL_CALL_TRANSPORT_P2P);
        ASSERT_TRUE(side.connect() && side.both_hear());
        for (const bool first_moves : {true, false}) {
            if (side.is_first == first_moves) {
                ASSERT_EQ(tl_call_notify_network_change(), PJ_SUCCESS);
            }
            ASSERT_TRUE(side.meet());
            ASSERT_TRUE(side.both_hear() && side.uses(GetParam()));
        }
        // Two moves were made, but each side counts only one. The active state, entered once, was
        // not left for them.
        EXPECT_EQ(field_stats().transition_count, 1);
        EXPECT_EQ(side.phone.count(TL_CALL_STATE_CALL_ACTIVE), 1);
    });
}

INSTANTIATE_TEST_SUITE_P(, TwoPhonesOn,
                         testing::Values(TL_CALL_TRANSPORT_P2P, TL_CALL_TRANSPORT_UDP_RELAY));

}  // namespace
}  // namespace test
