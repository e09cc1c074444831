// The client calls back in: from its callbacks, and from many threads at once.

#include <arpa/inet.h>
#include <gmock/gmock.h>

#include <random>

#include "media/rtcp.h"
#include "tests/call/mirror.h"
#include "tests/support/captured_log.h"

namespace test {
namespace {

using namespace std::chrono_literals;

void ask_everything() {
    tl_call_info info;
    tl_call_id id;
    pj_time_val since;
    pjmedia_rtcp_stat stat;
    std::array<char, 1024> text;
    tl_call_transport_kind kind;
    tl_call_field_stats stats;
    for (const pj_status_t status :
         {tl_call_get_call_info(&info), tl_call_get_call_id(&id), tl_call_get_peer_jid(text),
          tl_call_get_active_time(&since), tl_call_get_remote_media_dest(text, &kind),
          tl_call_get_remote_media_src(text, &kind), tl_call_update_stream_stats(&stat),
          tl_call_get_field_stats(&stats)}) {
        EXPECT_NE(status, PJ_EBUSY);
    }
    EXPECT_GE(tl_call_get_elapsed_time(), 0);
    tl_call_dump_action_log(text, 8);
}

bool call_is_over() {
    return tl_call_get_state() == TL_CALL_STATE_NONE;
}

/// Takes a call through as many callbacks as it can, and copes with its ending at any of them.
class Story : protected Mirror {
public:
    enum Kind { kCaller, kCallerHearsCalleeFirst, kCallee, kCalleeAcceptsFirst };

    void tell(Kind kind) {
        phone.use_diffie_hellman();
        if (kind == kCaller || kind == kCallerHearsCalleeFirst) {
            tl_call_start(kPeer, kCallId);
            receive(relay_info_from_server(port()));
            wait_for(TL_CALL_MSG_RELAY_LATENCY);
            receive(election());
            receive(keyed_from_peer<tl_call_msg_preaccept>(0));
            if (kind == kCallerHearsCalleeFirst) send_traffic();
            receive(accept());
        } else {
            receive(offer());
            if (kind == kCalleeAcceptsFirst) tl_call_accept();
            receive(latency());
            wait_for(TL_CALL_EVENT_RELAY_CREATE_SUCCESS);
            if (kind == kCallee) tl_call_accept();
        }
        wait_for(TL_CALL_STATE_CALL_ACTIVE);
        if (kind == kCallee) live_through_the_call();
        kind == kCaller ? receive(from_peer<tl_call_msg_terminate>()) : tl_call_end(true);
    }

    using Mirror::phone;

private:
    void wait_for(const Step& step) {
        ASSERT_TRUE(run_until([&] { return phone.count(step) > 0 || call_is_over(); })) << step;
    }

    void send_traffic() {
        if (call_is_over()) return;
        send_as_peer(std::array<uint8_t, 20>{0x80});
        wait_for(TL_CALL_EVENT_RX_TRAFFIC_STARTED);
    }

    void live_through_the_call() {
        tl_call_start_capture(buffers_[0], TL_CALL_TAP_RECEIVED, 0);
        tl_call_start_capture(buffers_[1], TL_CALL_TAP_RAW_CAPTURED, 0);
        wait_for(TL_CALL_EVENT_CAPTURE_BUFFER_FILLED);
        wait_for(TL_CALL_EVENT_RTCP_PACKET_RECEIVED);
        wait_for(TL_CALL_EVENT_RX_TRAFFIC_STARTED);
        tl_call_stop_capture(TL_CALL_TAP_RECEIVED);
        reflects = false;
        pj_clock_advance(5s);
        wait_for(TL_CALL_EVENT_RX_TRAFFIC_STOPPED);
        ask_everything();
        pj_clock_advance(1min);
        ask_everything();
        tl_call_notify_network_change();
    }

    std::array<std::array<uint8_t, 3200>, 2> buffers_{};
};

class EveryCallback : public testing::TestWithParam<Story::Kind> {
protected:
    /// Tells the story once for each kind of callback in it, and acts in the first of that kind.
    void act_in_each(const std::function<void(const Step&)>& act) {
        Journal steps;
        {
            Story story;
            story.tell(GetParam());
            for (const Step& step : story.phone.take_journal()) {
                if (std::ranges::count(steps, step) == 0) steps.push_back(step);
            }
        }
        int acted = 0;
        for (const Step& chosen : steps) {
            SCOPED_TRACE(chosen);
            std::atomic<bool> begun = false;
            std::atomic<bool> done = false;
            Story story;
            story.phone.set_hook([&](const Step& step, const void*) {
                if (step != chosen || begun.exchange(true)) return;
                ask_everything();
                act(step);
                ask_everything();
                done = true;
            });
            story.tell(GetParam());
            ASSERT_TRUE(eventually([&] { return done == begun && Phone::workers_are_gone(); }));
            EXPECT_TRUE(call_is_over());
            EXPECT_EQ(story.phone.count(TL_CALL_EVENT_CALL_ENDING), 1);
            EXPECT_EQ(story.phone.count(TL_CALL_STATE_NONE), 1);
            EXPECT_LE(story.phone.count(TL_CALL_MSG_TERMINATE), 1);
            Journal journal = story.phone.take_journal();
            std::erase(journal, TL_CALL_EVENT_ACCEPT_FAILED);  // the story's, after the end
            EXPECT_EQ(journal.back(), TL_CALL_STATE_NONE);
            acted += done;
            EXPECT_EQ(story.phone.key_contexts, 0);
            EXPECT_FALSE(story.phone.device.state().open);
        }
        EXPECT_GE(acted, 12);
    }
};

TEST_P(EveryCallback, MayHangUp) {
    act_in_each([](const Step& step) {
        const pj_status_t status = tl_call_end(true);
        if (step == TL_CALL_EVENT_CALL_ENDING || step == TL_CALL_EVENT_CAPTURE_BUFFER_FILLED) {
            EXPECT_EQ(status, PJ_EBUSY);
        } else if (step == TL_CALL_STATE_NONE) {
            EXPECT_EQ(status, TL_CALL_ENOTACTIVE);
        } else {
            // The story's own thread may have got to its end first.
            EXPECT_TRUE(status == PJ_SUCCESS ? call_is_over() : status == PJ_EBUSY) << status;
        }
    });
}

TEST_P(EveryCallback, MayGiveOtherCommands) {
    act_in_each([](const Step&) {
        tl_call_set_mute(true);
        set_audio_output(TL_CALL_ROUTE_LOUDSPEAKER);
        tl_call_stop_audio_stream();
        tl_call_start_audio_stream();
        tl_call_stop_capture(TL_CALL_TAP_RAW_CAPTURED);
        receive(from_peer<tl_call_msg_transport>());
    });
}

INSTANTIATE_TEST_SUITE_P(, EveryCallback,
                         testing::Values(Story::kCaller, Story::kCallerHearsCalleeFirst,
                                         Story::kCallee, Story::kCalleeAcceptsFirst));

TEST(Reentrancy, AClientMayHangUpOnHearingOfAFailure) {
    using Provoke = void (*)(Mirror&);
    static constexpr auto ring = [](Mirror& mirror) {
        tl_call_start(kPeer, kCallId);
        receive(relay_info_from_server(mirror.port()));
    };
    static constexpr auto accept_with_candidate = [](Mirror& mirror, uint16_t port) {
        const auto offer = mirror.phone.last_sent<tl_call_msg_offer>();
        auto accept = Mirror::accept();
        accept.p2p_key = offer.p2p_key;
        accept.cands = offer.cands;
        if (port != 0) accept.cands.entries[0].port = htons(port);
        receive(accept);
    };
    const Provoke no_device = [](Mirror& mirror) {
        mirror.phone.device.fail_creations(3);
        if (mirror.take_call(mirror.offer())) tl_call_accept();
    };
    const Provoke ring_in = [](Mirror& mirror) {
        receive(mirror.offer());
        receive(mirror.latency());
        tl_call_accept();
    };
    const struct {
        tl_call_event event;
        Provoke provoke;
        tl_call_msg_type unsendable;
    } cases[] = {
        {TL_CALL_EVENT_OFFER_SEND_FAILED, ring, TL_CALL_MSG_OFFER},
        {TL_CALL_EVENT_TRANSPORT_CAND_SEND_FAILED, ring, TL_CALL_MSG_TRANSPORT},
        {TL_CALL_EVENT_RELAY_LATENCY_SEND_FAILED, ring, TL_CALL_MSG_RELAY_LATENCY},
        {TL_CALL_EVENT_RELAY_ELECTION_SEND_FAILED, ring_in, TL_CALL_MSG_RELAY_ELECTION},
        {TL_CALL_EVENT_ACCEPT_SEND_FAILED, ring_in, TL_CALL_MSG_ACCEPT},
        {TL_CALL_EVENT_ACCEPT_FAILED, ring_in, TL_CALL_MSG_ACCEPT},
        {TL_CALL_EVENT_SOUND_PORT_CREATE_FAILED, no_device},
        {TL_CALL_EVENT_AUDIO_INIT_ERROR, no_device},
        {TL_CALL_EVENT_NO_SAMPLING_RATE,
         [](Mirror& mirror) {
             tl_call_set_sample_rates_callback([](int32_t*, int*) { return PJ_EUNKNOWN; });
             receive(mirror.offer());
         }},
        {TL_CALL_EVENT_OFFER_NACK_RECEIVED,
         [](Mirror& mirror) {
             ring(mirror);
             auto refusal = relay_info_from_server();
             refusal.error_code = 1;
             receive(refusal);
         }},
        {TL_CALL_EVENT_REJECT_RECEIVED,
         [](Mirror& mirror) {
             ring(mirror);
             auto busy = from_peer<tl_call_msg_reject>();
             set_text(busy.reason, "busy");
             receive(busy);
         }},
        {TL_CALL_EVENT_HANDLE_ACCEPT_FAILED,
         [](Mirror& mirror) {
             ring(mirror);
             receive(from_peer<tl_call_msg_accept>());
         }},
        {TL_CALL_EVENT_RELAY_BINDS_FAILED,
         [](Mirror& mirror) {
             mirror.answers_binds = false;
             ring(mirror);
         }},
        {TL_CALL_EVENT_GATHER_HOST_CANDS_FAILED,
         [](Mirror&) {
             pj_activesock_set_factory([](const pj_sockaddr_in&, auto*) { return PJ_EUNKNOWN; });
             tl_call_start(kPeer, kCallId);
             pj_activesock_set_factory(nullptr);
         }},
        {TL_CALL_EVENT_TIMEOUT_WHEN_RECEIVING_PACKETS,
         [](Mirror& mirror) {
             ASSERT_TRUE(mirror.take_call(mirror.offer()));
             tl_call_accept();
             tl_call_stop_audio_stream();  // or sending would time out first
             ask_everything();
             pj_clock_advance(1min);
             ask_everything();
         }},
        {TL_CALL_EVENT_P2P_NEGOTIATION_FAILED,
         [](Mirror& mirror) {
             mirror.reflects = false;
             ring(mirror);
             accept_with_candidate(mirror, mirror.port());
         }},
        // No failure, but as rare with a mirror: the phone answers its own checks.
        {TL_CALL_EVENT_P2P_NEGOTIATION_SUCCESS,
         [](Mirror& mirror) {
             ring(mirror);
             accept_with_candidate(mirror, 0);
         }},
    };
    for (const auto& it : cases) {
        SCOPED_TRACE(tl_call_event_name(it.event));
        std::atomic<pj_status_t> hang_up = PJ_EUNKNOWN;
        Mirror mirror;
        mirror.phone.unsendable = it.unsendable;
        mirror.phone.set_hook([&](const Step& step, const void*) {
            if (step == it.event) hang_up = tl_call_end(true);
        });
        it.provoke(mirror);
        ASSERT_TRUE(eventually([&] {
            pj_clock_advance(100ms);
            return hang_up != PJ_EUNKNOWN && Phone::workers_are_gone();
        }));
        EXPECT_EQ(hang_up, PJ_SUCCESS);
        EXPECT_EQ(mirror.phone.take_journal().back(), TL_CALL_STATE_NONE);
    }
}

/// Holds the worker inside the callback that precedes the callee's sound port.
class HeldWorker : public testing::Test, protected Mirror {
protected:
    void hold_and_then(std::function<void()> act) {
        phone.set_hook([act = std::move(act)](const Step& step, const void*) {
            if (step == TL_CALL_EVENT_WILL_CREATE_SOUND_PORT) act();
        });
        ASSERT_EQ(receive(offer()), PJ_SUCCESS);
        ASSERT_EQ(tl_call_accept(), PJ_SUCCESS);
        ASSERT_EQ(receive(latency()), PJ_SUCCESS);
        ASSERT_TRUE(run_until(TL_CALL_EVENT_WILL_CREATE_SOUND_PORT, 1));
    }

    void until_another_thread_waits_for_it() {
        EXPECT_TRUE(
            eventually([&] { return log.count("stop_worker_thread_and_timer enter") > 0; }));
    }

    const CapturedLog log;
};

TEST_F(HeldWorker, DoesNotHoldUpCommandsAndIsRefusedWhileTheCallEnds) {
    pj_status_t own_hang_up = PJ_SUCCESS;
    hold_and_then([&] {
        until_another_thread_waits_for_it();
        own_hang_up = tl_call_end(true);
        ask_everything();
    });
    EXPECT_EQ(tl_call_set_mute(true), PJ_SUCCESS);
    EXPECT_EQ(tl_call_end(true), PJ_SUCCESS);

    EXPECT_EQ(own_hang_up, PJ_EBUSY);
    EXPECT_EQ(phone.device.state().streams_created, 0);
    EXPECT_EQ(phone.take_journal().back(), TL_CALL_STATE_NONE);
}

TEST_F(HeldWorker, FinishesItsStartWhileANetworkChangeWaitsForIt) {
    phone.device.play_into_microphone(sine(700, 16000, 120));
    hold_and_then([&] { until_another_thread_waits_for_it(); });
    EXPECT_EQ(tl_call_notify_network_change(), PJ_SUCCESS);

    EXPECT_EQ(tl_call_get_state(), TL_CALL_STATE_CALL_ACTIVE);
    EXPECT_TRUE(run_until([&] { return hears(phone.device, 700); }));
    tl_call_end(false);
}

TEST_F(HeldWorker, MayChangeTheNetworkItself) {
    phone.device.play_into_microphone(sine(700, 16000, 120));
    hold_and_then([] { EXPECT_EQ(tl_call_notify_network_change(), PJ_SUCCESS); });
    EXPECT_TRUE(run_until([&] { return hears(phone.device, 700) && phone.workers_ended == 1; }));
    tl_call_end(false);
}

TEST(Reentrancy, AClientMayAnswerAndRedialFromItsCallbacks) {
    Phone phone;
    phone.set_hook([&](const Step& step, const void*) {
        if (step == TL_CALL_STATE_RECEIVED_CALL || step == TL_CALL_MSG_ACCEPT) {
            EXPECT_EQ(tl_call_accept(), PJ_EBUSY);
        } else if (step == TL_CALL_EVENT_OFFER_RECEIVED) {
            EXPECT_EQ(tl_call_accept(), PJ_SUCCESS);
        } else if (step == TL_CALL_STATE_NONE) {
            EXPECT_EQ(tl_call_start(kPeer, kCallId), PJ_SUCCESS);
        } else if (step == TL_CALL_STATE_CALLING) {
            EXPECT_EQ(receive(relay_info_from_server()), PJ_EBUSY);
        } else if (step == TL_CALL_MSG_OFFER) {
            EXPECT_EQ(receive(relay_info_from_server()), PJ_SUCCESS);
        } else if (step == TL_CALL_EVENT_P2P_TRANSPORT_RESTART_SUCCESS) {
            tl_call_notify_network_change();  // in circles, until it is refused
        }
    });
    ASSERT_EQ(receive(offer_from_peer()), PJ_SUCCESS);
    EXPECT_EQ(tl_call_get_state(), TL_CALL_STATE_ACCEPT_SENT);
    EXPECT_EQ(tl_call_notify_network_change(), PJ_SUCCESS);

    ASSERT_EQ(tl_call_end(true), PJ_SUCCESS);
    EXPECT_EQ(tl_call_get_state(), TL_CALL_STATE_CALLING);
    EXPECT_TRUE(phone.device.state().running);
}

TEST(Reentrancy, ThreadsCallAtRandomWhileCallsComeAndGo) {
    std::array<std::array<uint8_t, 1280>, 4> buffers{};
    Mirror mirror;
    const auto tap = [](unsigned draw) { return tl_call_capture_tap{draw % 4}; };
    const std::function<void(unsigned)> actions[] = {
        [&](unsigned) { tl_call_start(kPeer, kCallId); },
        [&](unsigned) { receive(mirror.offer()); },
        [&](unsigned) { receive(relay_info_from_server(mirror.port())); },
        [&](unsigned) { receive(mirror.latency()); },
        [&](unsigned) { receive(mirror.election()); },
        [&](unsigned) { receive(Mirror::accept()); },
        [&](unsigned) { tl_call_accept(); },
        [&](unsigned draw) { tl_call_set_mute(draw % 2); },
        [&](unsigned draw) {
            draw % 4 ? tl_call_start_audio_stream() : tl_call_stop_audio_stream();
        },
        [&](unsigned draw) { tl_call_mark_peer_aud_stream_stopped(draw % 2); },
        [&](unsigned draw) { tl_call_start_capture(buffers[tap(draw)], tap(draw), 0); },
        [&](unsigned draw) { tl_call_stop_capture(tap(draw)); },
        [&](unsigned draw) { draw % 32 || tl_call_notify_network_change(); },
        [&](unsigned draw) { draw % 32 || tl_call_end(true); },
        [&](unsigned) { ask_everything(); },
    };
    const auto act = [&] {
        thread_local std::minstd_rand random{static_cast<unsigned>(gettid())};
        const unsigned draw = random();
        actions[random() % std::size(actions)](draw);
    };
    mirror.phone.set_hook([&](const Step&, const void*) { act(); });
    {
        std::array<std::jthread, 3> threads;
        for (std::jthread& thread : threads) {
            thread = std::jthread([&](const std::stop_token& stop) {
                for (; !stop.stop_requested(); std::this_thread::sleep_for(100us)) act();
            });
        }
        for (int calls = 1; calls <= 20; ++calls) {
            ASSERT_TRUE(mirror.run_until(TL_CALL_STATE_CALL_ACTIVE, calls));
        }
    }
    mirror.phone.set_hook(nullptr);
    EXPECT_TRUE(eventually(
        [&] { return tl_call_end(false) == TL_CALL_ENOTACTIVE && Phone::workers_are_gone(); }));
    EXPECT_FALSE(mirror.phone.device.state().open);
}

}  // namespace
}  // namespace test
