// A call with running media, on the test clock: its start, controls, supervision and statistics.

#include <arpa/inet.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "call/engine.h"
#include "call/stream_figures.h"
#include "media/rtcp.h"
#include "tests/call/mirror.h"
#include "tests/media/stream_rig.h"
#include "tests/support/captured_log.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using testing::IsSupersetOf;

// Drives the phone through the tl_call functions while the Mirror base stands in for relay and
// peer. While reflects is set, the phone's own media comes back, so hearing the microphone's tone
// in the speaker proves the whole round trip. Time passes in two ways: run_for and tick run audio
// frames, while pj_clock_advance moves the clock with no audio. Timeouts are looked for when
// statistics are read, so the supervision tests step the clock and then take a snapshot. PeerTalks
// replaces the reflection by a separate sending stream, and FieldStats checks the conversion of
// figures without a call.
constexpr double kVoice = 700;
constexpr double kFrameMsec = 20;
constexpr auto kTxTimeout = TL_CALL_EVENT_TIMEOUT_WHEN_SENDING_PACKETS;
constexpr auto kRxTimeout = TL_CALL_EVENT_TIMEOUT_WHEN_RECEIVING_PACKETS;

class Active : public testing::Test, protected Mirror {
protected:
    Active() { phone.device.play_into_microphone(sine(kVoice, 16000, 300)); }

    void connect(const tl_call_msg_offer& with) {
        // A failed ASSERT leaves this helper, not the test that called it, so the test body would
        // run on without a connected call.
        ASSERT_TRUE(take_call(with));
        ASSERT_EQ(tl_call_accept(), PJ_SUCCESS);
        ASSERT_EQ(tl_call_get_state(), TL_CALL_STATE_CALL_ACTIVE);
    }
    void connect() { connect(offer()); }

    bool comes_to_hear(double frequency) {
        // Sound from before this moment must not satisfy the search, so the speaker's record
        // starts empty.
        phone.device.clear_speaker();
        return run_until([&] { return hears(phone.device, frequency); });
    }

    static pjmedia_rtcp_stat snapshot() {
        pjmedia_rtcp_stat stat{};
        // Reading the statistics is also what makes the call check its timeouts, so a snapshot can
        // set off events and a restart of the device.
        EXPECT_EQ(tl_call_update_stream_stats(&stat), PJ_SUCCESS);
        return stat;
    }

    /// A call whose encoder runs at a fixed bitrate, with no report from the peer yet.
    void connect_at_fixed_rate(int32_t bitrate, const tl_call_rate_control_params& rate_control) {
        auto with = offer();
        with.voip_params.encoder.bitrate = bitrate;
        with.voip_params.encoder.cbr = 1;
        with.voip_params.rate_control = rate_control;
        // Switched off before the call connects, so that no report can reach rate control before
        // hear_reports lets them through.
        reflects = false;
        connect(with);
    }

    /// Lets the peer's reports come back, until that many more have arrived.
    [[nodiscard]] bool hear_reports(int count) {
        reflects = true;
        // The target is relative to the reports already counted: with 3 in the journal and 2 asked
        // for, it waits for a total of 5.
        return run_until(TL_CALL_EVENT_RTCP_PACKET_RECEIVED,
                         phone.count(TL_CALL_EVENT_RTCP_PACKET_RECEIVED) + count);
    }

    /// The packets and the bit/s of payload that the phone sends in that many frames of audio.
    std::pair<uint32_t, double> sent_in(size_t frames) {
        const pjmedia_rtcp_stat before = snapshot();
        phone.device.step(frames);
        const pjmedia_rtcp_stat after = snapshot();
        // Frames last 20 ms, so 96 of them are 1920 ms; 2400 bytes sent in that time give 2400 * 8
        // * 1000 / 1920 = 10,000 bit/s.
        return {after.tx.pkt - before.tx.pkt,
                (after.tx.bytes - before.tx.bytes) * 8 * 1000.0 / (frames * kFrameMsec)};
    }

    /// How often the event has come after a snapshot that much later, with no audio in between.
    int count_after(std::chrono::milliseconds pause, tl_call_event event) {
        // The clock jumps in one step and the snapshot then makes the call notice it. Without the
        // snapshot the count would be read before any check had been made.
        pj_clock_advance(pause);
        snapshot();
        return phone.count(event);
    }
};

TEST_F(Active, TheCalleeStartsItsStreamBeforeItSendsTheAccept) {
    // Nothing comes back until both journals are compared, as they must match exactly and events
    // from arriving packets would get in between.
    reflects = false;
    ASSERT_TRUE(take_call(offer()));
    EXPECT_EQ(
        phone.take_journal(),
        (Journal{TL_CALL_STATE_RECEIVED_CALL, TL_CALL_MSG_PREACCEPT, TL_CALL_EVENT_OFFER_RECEIVED,
                 TL_CALL_MSG_RELAY_ELECTION, TL_CALL_EVENT_RELAY_CREATE_SUCCESS}));
    ASSERT_EQ(tl_call_accept(), PJ_SUCCESS);
    // Taking the journal also empties it, so this one holds just what the accept caused. The
    // stream's start has to stand before the Accept message.
    EXPECT_EQ(
        phone.take_journal(),
        (Journal{TL_CALL_EVENT_WILL_CREATE_SOUND_PORT, TL_CALL_EVENT_SOUND_PORT_CREATED,
                 TL_CALL_EVENT_AUDIO_STREAM_STARTED, TL_CALL_MSG_ACCEPT, TL_CALL_EVENT_ACCEPT_SENT,
                 TL_CALL_STATE_ACCEPT_SENT, TL_CALL_STATE_CALL_ACTIVE}));
    // Its reflexive candidate waited for the Accept.
    EXPECT_EQ(phone.last_sent<tl_call_msg_accept>().cands.count, 2);
    EXPECT_EQ(phone.device.state().volume, 100);
    EXPECT_EQ(phone.device.state().route, PJMEDIA_AUD_DEV_ROUTE_EARPIECE);
    reflects = true;
    EXPECT_TRUE(comes_to_hear(kVoice));

    ASSERT_EQ(tl_call_end(false), PJ_SUCCESS);
    EXPECT_TRUE(eventually([&] { return unbinds == 1; }));
}

TEST_F(Active, TheCallerReportsItsRelayAndStopsRingingAtTheAccept) {
    reflects = false;
    ASSERT_TRUE(place_call());
    const tl_call_cand reflexive = phone.last_sent<tl_call_msg_transport>().cands.entries[0];
    EXPECT_EQ(ntohl(reflexive.ip), INADDR_LOOPBACK + 1);
    EXPECT_EQ(ntohs(phone.last_sent<tl_call_msg_relay_latency>().latencies.entries[0].port),
              port());
    // Drops the steps of the call's setup, so that the next comparison begins at the peer's
    // Accept.
    phone.take_journal();

    ASSERT_EQ(receive(accept()), PJ_SUCCESS);
    EXPECT_EQ(phone.take_journal(),
              (Journal{TL_CALL_EVENT_ACCEPT_RECEIVED, TL_CALL_STATE_ACCEPT_RECEIVED,
                       TL_CALL_EVENT_AUDIO_STREAM_STARTED, TL_CALL_STATE_CALL_ACTIVE}));
    reflects = true;
    ASSERT_EQ(tl_call_set_mute(true), PJ_SUCCESS);
    run_for(20ms);  // in which the ringback fades out
    phone.device.clear_speaker();
    run_for(6s);
    // Mute must silence the voice without ending the flow of packets. The 6 s are 300 frames, so
    // asking for more than 30 packets leaves room for sparse sending during silence.
    EXPECT_LT(level_db(phone.device.speaker()), -60);
    EXPECT_GT(rtp_packets, 30);

    ASSERT_EQ(tl_call_set_mute(false), PJ_SUCCESS);
    EXPECT_TRUE(comes_to_hear(kVoice));
}

TEST_F(Active, TheAnswerLetsTheRingbackFadeOut) {
    // 440 Hz, 1500 ms on. It is answered where the last frame ends near a crest.
    constexpr std::string_view kPeerInFrance = "33612345678";
    constexpr double kRinging = 440;
    reflects = false;
    ASSERT_TRUE(place_call(kPeerInFrance));
    ASSERT_TRUE(run_until([&] {
        // The last sample has to be far from zero: a tone cut off there would jump by more than
        // 8000 at once, which the check of the steps below would catch. The tone is looked for
        // first, so back() is not reached on an empty record.
        return hears(phone.device, kRinging) && std::abs(phone.device.speaker().back()) > 8000;
    }));

    auto answer = accept();
    // The Accept has to come from the number that was called, not from the default peer.
    set_text(answer.hdr.peer_jid, kPeerInFrance);
    ASSERT_EQ(receive(answer), PJ_SUCCESS);
    ASSERT_EQ(tl_call_get_state(), TL_CALL_STATE_CALL_ACTIVE);
    run_for(300ms);
    EXPECT_TRUE(hears_nothing(phone.device));

    // No step from one sample to the next is steeper than the tone itself ever is.
    const Samples heard = phone.device.speaker();
    const auto [lowest, highest] = std::ranges::minmax(heard);
    // Both signs turn the 16-bit samples into int. That gives std::max two arguments of one type
    // and lets -32768 be negated without overflow.
    const double peak = std::max(-lowest, +highest);
    const double rate = phone.device.state().param.clock_rate;
    // A sine of peak A changes by at most A * 2 * pi * f / rate from one sample to the next. With
    // a peak of 10,000 at 440 Hz and a rate of 16,000 that is about 1728, so the limit below would
    // be about 1900.
    const double steepest = peak * 2 * std::numbers::pi * kRinging / rate;
    int step = 0;
    for (size_t i = 1; i < heard.size(); ++i)
        step = std::max(step, std::abs(heard[i] - heard[i - 1]));
    EXPECT_LT(step, 1.1 * steepest) << "of a tone whose peak is " << peak;
}

TEST_F(Active, ARelayThatComesAfterTheAcceptStartsTheMediaWhateverElseIsRunning) {
    ASSERT_EQ(receive(offer()), PJ_SUCCESS);
    ASSERT_EQ(tl_call_accept(), PJ_SUCCESS);
    ASSERT_EQ(receive(latency()), PJ_SUCCESS);
    {
        // Reads the statistics without a break while the late relay brings the media up, so that
        // both happen at the same time. Leaving the block asks the thread to stop and joins it,
        // even when the ASSERT inside returns early.
        const std::jthread reader([](const std::stop_token& stop) {
            pjmedia_rtcp_stat stat;
            while (!stop.stop_requested()) tl_call_update_stream_stats(&stat);
        });
        ASSERT_TRUE(run_until(TL_CALL_STATE_CALL_ACTIVE, 1));
    }
    EXPECT_EQ(phone.count(TL_CALL_MSG_TRANSPORT), 1);
    EXPECT_TRUE(comes_to_hear(kVoice));
}

TEST_F(Active, ARelayAfterAnAcceptThatWasNotSentWaitsForOneThatIs) {
    ASSERT_EQ(receive(offer()), PJ_SUCCESS);
    phone.unsendable = TL_CALL_MSG_ACCEPT;
    // The sender's own error reaches the caller, and the call has to remain one that can still be
    // accepted.
    EXPECT_EQ(tl_call_accept(), PJ_ESOCKETSTOP);
    phone.unsendable = TL_CALL_MSG_NONE;
    ASSERT_EQ(receive(latency()), PJ_SUCCESS);
    ASSERT_TRUE(run_until(TL_CALL_EVENT_RELAY_CREATE_SUCCESS, 1));
    // The relay is ready, but no Accept has gone out, so the call must not become active on its
    // own.
    EXPECT_EQ(tl_call_get_state(), TL_CALL_STATE_RECEIVED_CALL);

    ASSERT_EQ(tl_call_accept(), PJ_SUCCESS);
    EXPECT_EQ(tl_call_get_state(), TL_CALL_STATE_CALL_ACTIVE);
    // The attempt that could not be sent is not counted; the one entry belongs to the second
    // accept.
    EXPECT_EQ(phone.count(TL_CALL_MSG_ACCEPT), 1);
    EXPECT_TRUE(comes_to_hear(kVoice));
}

TEST_F(Active, AStartThatFailedIsRepeatedWithAFreshStream) {
    const CapturedLog log;
    ASSERT_TRUE(take_call(offer()));
    phone.device.fail_creations(3);
    EXPECT_NE(tl_call_accept(), PJ_SUCCESS);
    // The peer must not be told of an acceptance while the phone has no working sound device.
    EXPECT_EQ(phone.count(TL_CALL_MSG_ACCEPT), 0);

    ASSERT_EQ(tl_call_accept(), PJ_SUCCESS);
    // What the failed start left behind is torn down once, before the second attempt builds its
    // own stream.
    EXPECT_EQ(log.count("Destroying media stream"), 1);
    EXPECT_TRUE(comes_to_hear(kVoice));
    EXPECT_EQ(field_stats().result, TL_CALL_RESULT_CONNECTED);
}

TEST_F(Active, ASilentPeerIsReplacedByTheInterruptionTone) {
    for (const bool no_cng : {false, true}) {
        auto with = offer();
        with.voip_params.no_cng = no_cng;
        connect(with);
        // The journal runs on from one pass to the next, so the second pass has to wait for one
        // stop more than the first pass left.
        const int stops = phone.count(TL_CALL_EVENT_RX_TRAFFIC_STOPPED);
        ASSERT_TRUE(comes_to_hear(kVoice));
        reflects = false;
        ASSERT_TRUE(run_until(TL_CALL_EVENT_RX_TRAFFIC_STOPPED, stops + 1));

        bool heard_tone = false;
        // 200 frames are 4 s, longer than a full cycle of the tone, which is 200 + 200 + 200 +
        // 3000 = 3600 ms. A tone that is there cannot hide in its own gap.
        for (int frame = 0; frame < 200; ++frame) {
            tick();
            heard_tone |= hears(phone.device, 480);
        }
        EXPECT_EQ(heard_tone, !no_cng);
        if (!no_cng) {
            // Two short beeps, then a long gap: 200 on, 200 off, 200 on, 3000 off.
            const size_t from = phone.device.speaker().size();
            // 8 s hold two cycles of 3.6 s, so the long gap appears along with enough short
            // stretches around it.
            run_for(8s);
            const std::vector<int> cadence = cadence_msec(phone.device, from);
            ASSERT_GE(cadence.size(), 5);
            const int gap = std::ranges::max(cadence);
            EXPECT_NEAR(gap, 3000, 10);
            // A stretch equal to the longest one counts as a gap and is passed over. A second gap
            // must match it to the millisecond, or it would be held against 200 and fail.
            for (const int stretch : cadence) {
                if (stretch != gap) {
                    EXPECT_NEAR(stretch, 200, 10);
                }
            }
        }
        reflects = true;
        EXPECT_TRUE(comes_to_hear(kVoice));
        // Ends the call, so that the next pass can be offered a new one.
        tl_call_end(false);
    }
}

TEST_F(Active, ADeviceThatNeverDeliversIsRestartedAndThenTimesOut) {
    connect();
    snapshot();
    EXPECT_EQ(count_after(9999ms, kTxTimeout), 0);
    EXPECT_EQ(phone.device.state().starts, 1);
    // At 10,000 ms without a frame from the device it is started once more, and nothing is told to
    // the app yet.
    EXPECT_EQ(count_after(1ms, kTxTimeout), 0);
    EXPECT_EQ(phone.device.state().starts, 2);
    EXPECT_EQ(count_after(7999ms, kTxTimeout), 0);
    // The restart buys 8 s: the timeout is told at 10,000 + 8,000 = 18,000 ms and not a
    // millisecond before.
    EXPECT_EQ(count_after(1ms, kTxTimeout), 1);
    // The condition lasts, so the timeout is told again 5 s later.
    EXPECT_EQ(count_after(5s, kTxTimeout), 2);
    EXPECT_EQ(phone.count(kRxTimeout), 0);  // of two timeouts only the first is told
    EXPECT_EQ(field_stats().term_reason, TL_CALL_TERM_BY_TIMEOUT);
}

TEST_F(Active, ARestartThatCannotStartTheDeviceStillTimesOut) {
    const CapturedLog log;
    connect();
    snapshot();
    phone.device.fail_starts(1);
    // The one failure is spent on the restart at 10 s, as the call's own start had already
    // succeeded.
    EXPECT_EQ(count_after(10s, kTxTimeout), 0);
    EXPECT_FALSE(phone.device.state().running);
    EXPECT_EQ(log.count("start failed: -1"), 1);
    EXPECT_EQ(count_after(7999ms, kTxTimeout), 0);
    // The failed restart does not shift the deadline: it is 18 s, as with a restart that works.
    EXPECT_EQ(count_after(1ms, kTxTimeout), 1);
}

TEST_F(Active, APausedSideIsNeitherRestartedNorTimedOut) {
    connect();
    snapshot();
    ASSERT_EQ(tl_call_stop_audio_stream(), PJ_SUCCESS);
    EXPECT_EQ(count_after(19999ms, kRxTimeout), 0);
    // The local pause exempts sending alone. The peer still counts as silent, which is told at
    // 20,000 ms.
    EXPECT_EQ(count_after(1ms, kRxTimeout), 1);
    EXPECT_FALSE(phone.device.state().running);

    ASSERT_EQ(tl_call_mark_peer_aud_stream_stopped(true), PJ_SUCCESS);
    // With the peer's side marked as stopped too, even an hour adds no further timeout to the
    // first.
    EXPECT_EQ(count_after(1h, kRxTimeout), 1);
    EXPECT_EQ(phone.count(kTxTimeout), 0);
    tl_call_info info{};
    ASSERT_EQ(tl_call_get_call_info(&info), PJ_SUCCESS);
    EXPECT_TRUE(info.local_audio_stopped && info.peer_audio_stopped);
}

/// The peer as the relay brings it: a stream of its own, with the key that both sides fall back to,
/// which says the next frame of its speech each time it is asked to.
class TalkingPeer {
public:
    static constexpr unsigned kRate = 16000;

    explicit TalkingPeer(Mirror& relay) {
        // Holds the relay by reference, so the relay has to outlive this object. In PeerTalks it
        // is a base class, which is destroyed after the member peer.
        wire_.on_send = [&relay](std::span<const uint8_t> packet) {
            relay.send_as_peer(packet);
            return PJ_SUCCESS;
        };
        StreamEnd::Key key{};
        std::ranges::copy(kFallbackSrtpKey, key.begin());
        // Both directions use the same key. The stream is built from param_ and wire_, so it has
        // to stay declared below them; that order also destroys it before the wire.
        end_.emplace(tl_call::media_endpoint(), wire_, StreamEnd::info(param_, 0xB0B),
                     StreamEnd::Keys{key, key});
    }

    // The frame index moves on with each call and never goes back, so pauses of the phone do not
    // make the peer repeat itself.
    void say_next() { require(end_->say(speech, said++)); }

    Samples speech = test::speech(kRate, 30);
    size_t said = 0;  ///< in frames

private:
    static pjmedia_codec_param defaults() {
        const pjmedia_codec_info codec = Endpoint::opus(kRate);
        pjmedia_codec_param param{};
        require(pjmedia_codec_mgr_get_default_param(
            pjmedia_endpt_get_codec_mgr(tl_call::media_endpoint()), &codec, &param));
        return param;
    }

    const pjmedia_codec_param param_ = defaults();
    Wire wire_;
    std::optional<StreamEnd> end_;
};

/// A call in which only the peer talks.
class PeerTalks : public Active {
protected:
    PeerTalks() { reflects = false; }

    void talk(std::chrono::milliseconds duration) {
        // Made at the first use, when the tests already have a call. The cast has to be written
        // here, because Mirror is a protected base and code inside std::optional could not make
        // that conversion.
        if (!peer) peer.emplace(static_cast<Mirror&>(*this));
        // The division gives whole frames: 1s makes 50, and a remainder below 20 ms is dropped.
        for (auto frames = duration / 20ms; frames > 0; --frames) {
            peer->say_next();
            // Lets the packet get through before the device runs its next frame, so that real
            // scheduling does not add to the measured delay.
            settle();
            tick();
        }
    }

    /// How late the phone plays what the peer says from now on.
    double delay() {
        if (!peer) peer.emplace(static_cast<Mirror&>(*this));
        // The place in the speech where listening begins: after 50 frames of 320 samples that is
        // sample 16,000. The speaker is cleared at the same moment, so both records start
        // together.
        const size_t from = peer->said * phone.device.state().param.samples_per_frame;
        phone.device.clear_speaker();
        talk(6s);
        const Samples heard = phone.device.speaker();
        // The range has to lie within the speech. The longest test here uses 25 s of it: 1 + 6,
        // and then twice 3 + 6.
        const SampleView said = SampleView{peer->speech}.subspan(from, heard.size());
        // A delay between signals that are not alike would mean nothing, so the likeness is
        // checked before the delay is used.
        EXPECT_GT(speech_likeness(said, heard, TalkingPeer::kRate, 2.5), 0.8);
        return speech_delay(said, heard, TalkingPeer::kRate, 2.5);
    }

    std::optional<TalkingPeer> peer;
};

TEST_F(PeerTalks, AfterAPauseOfTheDeviceThePeerIsHeardAsSoonAsBefore) {
    connect();
    talk(1s);
    const double before = delay();
    for (const bool network_changes : {false, true}) {
        SCOPED_TRACE(network_changes ? "the network changes during the pause" : "a pause");
        ASSERT_EQ(tl_call_stop_audio_stream(), PJ_SUCCESS);
        talk(1s);
        if (network_changes) {
            ASSERT_EQ(tl_call_notify_network_change(), PJ_SUCCESS);
        }
        talk(2s);
        ASSERT_EQ(tl_call_start_audio_stream(), PJ_SUCCESS);
        // Each pause lasts 3 s while the peer talks on. If the phone kept that speech and played
        // it afterwards, the delay would grow far beyond this tolerance.
        EXPECT_NEAR(delay(), before, 0.04);
    }
}

TEST_F(PeerTalks, ADeviceStoppedWhileItRingsIsAsPromptOnceItStarts) {
    ASSERT_TRUE(place_call());
    ASSERT_EQ(tl_call_stop_audio_stream(), PJ_SUCCESS);
    ASSERT_EQ(receive(accept()), PJ_SUCCESS);
    ASSERT_EQ(tl_call_get_state(), TL_CALL_STATE_CALL_ACTIVE);
    // The peer speaks for 3 s into a call that is active but whose device does not run, so there
    // is speech that could pile up.
    talk(3s);
    ASSERT_EQ(tl_call_start_audio_stream(), PJ_SUCCESS);
    const double first = delay();
    // The first value is stored before the second measurement, as each call moves the peer's
    // speech on. A backlog that wore off with time would make the two differ.
    EXPECT_NEAR(first, delay(), 0.04);
}

TEST_F(Active, TrafficThatStopsTimesOutUntilItFlowsAgain) {
    connect();
    ASSERT_TRUE(comes_to_hear(kVoice));
    snapshot();
    EXPECT_EQ(count_after(27999ms, kTxTimeout), 0);
    // Once audio has flowed, the silence may last 28 s; a device that never delivered is given up
    // after 18 s.
    EXPECT_EQ(count_after(1ms, kTxTimeout), 1);

    reflects = false;
    // The phone sends again in this second but hears nothing, which leaves reception as the silent
    // side.
    run_for(1s);
    EXPECT_EQ(count_after(999ms, kRxTimeout), 0);
    // Since the last reflected media 28 s of pause, 1 s of audio and 1 s more have passed, 30 s in
    // all.
    EXPECT_EQ(count_after(1ms, kRxTimeout), 1);
    EXPECT_EQ(phone.count(kTxTimeout), 1);

    reflects = true;
    run_for(1s);
    EXPECT_EQ(count_after(1min, kRxTimeout), 1);
}

TEST_F(Active, AClientMayReadTheStatisticsInsideATimeout) {
    connect();
    snapshot();
    double reason = 0;
    phone.set_hook([&](const Step& step, const void*) {
        // Runs inside the library's own callback. If the library held a plain lock while it tells
        // the event, this nested read would never return.
        if (step == kTxTimeout) reason = field_stats().term_reason;
    });
    // The clock leaps over the 10 s mark in one step, with no check there, and the timeout still
    // comes at 18 s.
    EXPECT_EQ(count_after(18s, kTxTimeout), 1);
    EXPECT_EQ(reason, TL_CALL_TERM_BY_TIMEOUT);
}

TEST_F(Active, RelaysThatNeverAnswerAreASetupError) {
    answers_binds = false;
    ASSERT_EQ(receive(offer()), PJ_SUCCESS);
    ASSERT_TRUE(eventually([&] {
        // The binds are repeated on the test clock by a worker thread, so each try moves the clock
        // a second on and leaves the worker real time to follow.
        pj_clock_advance(1s);
        return phone.count(TL_CALL_EVENT_RELAY_BINDS_FAILED) == 1;
    }));
    const tl_call_field_stats stats = field_stats();
    EXPECT_EQ(stats.setup_error, TL_CALL_SETUP_RELAY_BINDS_FAILED);
    EXPECT_EQ(stats.relay_bind_status, 1);
    // NaN stands for a figure that was never measured, so a relay that was never created cannot
    // pass for one created in 0 ms.
    EXPECT_TRUE(std::isnan(stats.relay_create_ms) && text_of(stats.relay_server).empty());
}

TEST_F(Active, ARefusalThatComesAfterTheConnectionChangesNothing) {
    ASSERT_TRUE(place_call());
    ASSERT_EQ(receive(accept()), PJ_SUCCESS);
    ASSERT_EQ(tl_call_get_state(), TL_CALL_STATE_CALL_ACTIVE);
    ASSERT_TRUE(comes_to_hear(kVoice));

    auto nack = relay_info_from_server(port());
    nack.error_code = 403;
    EXPECT_EQ(receive(nack), PJ_SUCCESS);
    auto busy = from_peer<tl_call_msg_reject>();
    set_text(busy.reason, "busy");
    EXPECT_EQ(receive(busy), PJ_SUCCESS);
    // The app is still told of the reject; what must stay as it was is the state, the sound and
    // the result.
    EXPECT_EQ(phone.count(TL_CALL_EVENT_REJECT_RECEIVED), 1);

    // The busy tone is 480 and 620 Hz; the call's own sound is the voice alone.
    double loudest_tone_db = -100;
    for (int frame = 0; frame < 100; ++frame) {
        tick();
        const Samples all = phone.device.speaker();
        // The last 3200 samples are 200 ms at 16 kHz. Looking at such a short window after every
        // frame keeps a brief beep from drowning in the 2 s of voice.
        const SampleView last = SampleView{all}.last(16000 / 5);
        for (const double frequency : {480.0, 620.0}) {
            loudest_tone_db = std::max(loudest_tone_db, tone_to_noise_db(last, frequency, 16000));
        }
    }
    EXPECT_LT(loudest_tone_db, -20);
    EXPECT_TRUE(hears(phone.device, kVoice));

    EXPECT_EQ(tl_call_get_state(), TL_CALL_STATE_CALL_ACTIVE);
    const tl_call_field_stats stats = field_stats();
    EXPECT_EQ(stats.result, TL_CALL_RESULT_CONNECTED);
    // The refusal came too late to be the call's outcome, so its code is not recorded.
    EXPECT_TRUE(std::isnan(stats.nack_code));
    // The 100 ticks above are 20 ms each, which alone makes 2000 ms.
    EXPECT_GE(stats.call_ms, 2000);
    EXPECT_GT(stats.tx_avg_bitrate, 0);
}

TEST_F(Active, NoRecordOfTheWorkersFollowsTheTerminate) {
    answers_binds = false;
    names_own_address = true;  // so that the latency is the worker's only record to send
    phone.set_hook([&](const Step& step, const void*) {
        // Ends the call from within an event of its own start, which is how the Terminate comes to
        // overlap with the worker's first steps.
        if (step == TL_CALL_EVENT_SOUND_PORT_CREATED) tl_call_end(true);
        if (step != TL_CALL_MSG_TERMINATE) return;
        // While the Terminate goes out, the relay answers, and the worker has a latency to report.
        // It is given its steps for that, in which it must send nothing.
        answers_binds = true;
        // The counter hides the outer step inside the loop. It gives the worker at least 100 * 5
        // ms of real time and 2 s on the test clock, and stops early once a latency shows up,
        // which the final check then finds.
        for (int step = 0; step < 100 && phone.count(TL_CALL_MSG_RELAY_LATENCY) == 0; ++step) {
            pj_clock_advance(20ms);
            std::this_thread::sleep_for(5ms);
        }
    });
    ASSERT_EQ(tl_call_start(kPeer, kCallId), PJ_SUCCESS);
    receive(relay_info_from_server(port()));
    // The journal is final only when the workers have gone; taken earlier, it could miss a late
    // record.
    ASSERT_TRUE(eventually([] { return Phone::workers_are_gone(); }));

    const Journal journal = phone.take_journal();
    const auto terminate = std::ranges::find(journal, Step{TL_CALL_MSG_TERMINATE});
    ASSERT_NE(terminate, journal.end());
    // Counts from the Terminate to the end, as a latency sent before it would be no mistake.
    EXPECT_EQ(std::count(terminate, journal.end(), Step{TL_CALL_MSG_RELAY_LATENCY}), 0);
}

TEST_F(Active, ReportsFromThePeerSteerTheEncoder) {
    connect_at_fixed_rate(40'000, {.frames_per_packet = 2, .init_bitrate = 10'000});
    const auto [packets, bitrate] = sent_in(96);
    EXPECT_EQ(packets, 96 / 2);  // a fixed choice holds from the start
    // Until a report arrives the initial rate holds, 10,000 and not the encoder's configured
    // 40,000.
    EXPECT_NEAR(bitrate, 10'000, 1500);

    ASSERT_TRUE(hear_reports(2));
    run_for(200ms);
    // The reports may move the bitrate, but the two frames per packet were fixed by the offer and
    // have to survive them: 96 frames still make 48 packets.
    EXPECT_EQ(sent_in(96).first, 96 / 2);
}

TEST_F(Active, AFixedBitrateAboveTheCodecsUsualCeilingIsSent) {
    connect_at_fixed_rate(48'000, {.frames_per_packet = 1, .init_bitrate = 48'000});
    // 100 frames are 2 s, so 48,000 bit/s means about 12,000 bytes, or 120 for each frame.
    EXPECT_NEAR(sent_in(100).second, 48'000, 2000);

    // Once rate control follows the peer, whose estimate lies above it, the configured rate is
    // still the ceiling, not the codec's usual one.
    ASSERT_TRUE(hear_reports(4));
    run_for(2s);
    // Guards the next check: with an estimate below 48,000 the rate would be held down by the
    // peer, and the ceiling would not be tested.
    ASSERT_GT(snapshot().peer_rx_bwe, 48'000u);
    EXPECT_NEAR(sent_in(100).second, 48'000, 2000);
}

TEST_F(Active, TheFieldStatisticsTellWhatHappened) {
    auto with = offer();
    with.voip_params.aec.enable = TL_CALL_EFFECT_PLATFORM;
    // 7 is no known setting, so ns_mode has to come out as NaN in the list of unknown figures
    // below.
    with.voip_params.ns.enable = tl_call_effect{7};
    with.voip_params.abtest.fill('b');
    with.voip_params.rate_control = {.disable_rate_control = 1, .rcmaxrtt = 900};
    ASSERT_TRUE(take_call(with));
    pj_clock_advance(3s);
    // Taken before the accept, this holds the 3 s of ringing plus whatever the clock moved while
    // the offer was handled.
    const int32_t rang_for = tl_call_get_elapsed_time();
    ASSERT_EQ(tl_call_accept(), PJ_SUCCESS);
    ASSERT_EQ(tl_call_set_network_medium(TL_CALL_NETWORK_WIFI), PJ_SUCCESS);
    drops_one_in = 10;
    run_for(12s);

    const tl_call_field_stats stats = field_stats();
    EXPECT_EQ(stats.side, TL_CALL_SIDE_CALLEE);
    EXPECT_EQ(stats.result, TL_CALL_RESULT_CONNECTED);
    EXPECT_EQ(stats.term_reason, TL_CALL_TERM_BY_USER);
    EXPECT_EQ(stats.transport, TL_CALL_TRANSPORT_UDP_RELAY);
    EXPECT_EQ(stats.network, TL_CALL_NETWORK_WIFI);
    EXPECT_EQ(stats.relay_bind_status, 2);
    EXPECT_EQ(text_of(stats.relay_server), "127.0.0.1:" + std::to_string(port()));
    // The relay was ready before the clock moved on by 3 s, so its time has to fit into the rest
    // of the ringing.
    EXPECT_LE(stats.relay_create_ms, rang_for - 3000);
    EXPECT_EQ(stats.ringing_ms, rang_for);
    EXPECT_EQ(stats.setup_ms, rang_for);
    EXPECT_EQ(stats.call_ms, 12'000);
    EXPECT_EQ(stats.agc_mode, 1);
    EXPECT_EQ(stats.aec_mode, 3);
    EXPECT_EQ(text_of(stats.abtest), std::string(32, 'b'));
    EXPECT_EQ(stats.rcmaxrtt, 900);
    EXPECT_NEAR(stats.rx_loss_pct, 10, 1);
    // One packet in ten is dropped on the way back, so nine tenths of the sent rate arrive, give
    // or take 2 % for packets of unequal size.
    EXPECT_NEAR(stats.rx_avg_bitrate, stats.tx_avg_bitrate * 0.9, stats.tx_avg_bitrate * 0.02);
    EXPECT_EQ(stats.tx_avg_bitrate, snapshot().tx.bytes * 8.0 / 12);
    // tx_bytes includes headers, while the stream counts payload alone. IPv4, UDP and RTP headers
    // take at least 20 + 8 + 12 = 40 bytes a packet.
    EXPECT_GT(stats.tx_bytes, snapshot().tx.bytes + snapshot().tx.pkt * 40);
    EXPECT_EQ(stats.enc_comp_stepdowns, 0);
    EXPECT_GE(stats.jb_max_delay, stats.jb_avg_delay);
    for (const double unknown : {stats.ns_mode, stats.nack_code, stats.setup_error,
                                 stats.offer_receipt_delay_ms, stats.api_end_ms}) {
        EXPECT_TRUE(std::isnan(unknown));
    }

    pj_clock_advance(24h);
    tl_call_info info{};
    ASSERT_EQ(tl_call_get_call_info(&info), PJ_SUCCESS);
    // A day on the clock without any audio adds nothing to the 12 s of the call.
    EXPECT_EQ(info.active_ms, 12'000);
    EXPECT_EQ(info.tx_bytes, snapshot().tx.bytes);
}

TEST_F(Active, TellsWhereTheMediaGoesToAndComesFrom) {
    std::array<char, 32> address{};
    tl_call_transport_kind kind = TL_CALL_TRANSPORT_NONE;
    EXPECT_EQ(tl_call_get_remote_media_dest(address, &kind), TL_CALL_ENOTACTIVE);
    ASSERT_EQ(receive(offer()), PJ_SUCCESS);
    // With a call but no media yet, each direction has an error of its own, distinct from the one
    // for no call.
    EXPECT_EQ(tl_call_get_remote_media_dest(address, &kind), TL_CALL_ENOTXMEDIA);
    EXPECT_EQ(tl_call_get_remote_media_src(address, &kind), TL_CALL_ENORXMEDIA);
    tl_call_end(false);

    connect();
    ASSERT_TRUE(comes_to_hear(kVoice));
    const std::string relay = "127.0.0.1:" + std::to_string(port());
    for (const auto getter : {tl_call_get_remote_media_dest, tl_call_get_remote_media_src}) {
        // Filled with a letter, so that the comparison below also proves that the getter writes
        // the ending zero.
        address.fill('x');
        kind = TL_CALL_TRANSPORT_NONE;
        ASSERT_EQ(getter(address, &kind), PJ_SUCCESS);
        EXPECT_EQ(address.data(), relay);
        EXPECT_EQ(kind, TL_CALL_TRANSPORT_UDP_RELAY);
        // One byte less than 32 is refused, even though this address itself would fit.
        EXPECT_EQ(getter(std::span{address}.first(31), &kind), PJ_EINVAL);
        EXPECT_EQ(getter(address, nullptr), PJ_EINVAL);
    }
}

TEST(FieldStats, EachFigureOfTheStreamComesFromItsOwnPlace) {
    // Takes minimum, maximum and mean in reading order, while the struct stores the maximum first;
    // the names keep them from being swapped.
    const auto spread = [](int min, int max, int mean) {
        return pj_math_stat{.max = max, .min = min, .mean = mean};
    };
    // Neighbouring figures differ in value, so one copied from the wrong field shows up. Loss is a
    // share of sent plus lost: 1 of 99 + 1 is 1 %, 3 of 97 + 3 is 3 %. Times go from microseconds
    // to milliseconds: 11,000 becomes 11.
    const tl_call::StreamFigures figures{
        .stat = {.tx = {.pkt = 99,
                        .bytes = 10'000,
                        .loss = 1,
                        .loss_period = spread(10'000, 12'000, 11'000),
                        .jitter = spread(4000, 6000, 5000)},
                 .rx = {.pkt = 97,
                        .bytes = 20'000,
                        .loss = 3,
                        .loss_period = spread(13'000, 15'000, 14'000),
                        .jitter = spread(7000, 9000, 8000)},
                 .rtt = spread(1000, 3000, 2000)},
        .codec =
            pjmedia_codec_stat{
                .avg_encode_time = 4, .avg_target_bitrate = 24'000, .enc_comp_stepdowns = 2},
        .jitter_buffer =
            pjmedia_jb_state{
                .avg_delay = 60, .min_delay = 40, .max_delay = 80, .discard = 6, .empty = 5},
    };
    // The duration has to be set beforehand, as the average rates are divided by it: 10,000 bytes
    // in 2 s are 40,000 bit/s.
    tl_call_field_stats stats{.call_ms = 2000};
    tl_call::fill_stream_figures(figures, stats);
    const std::tuple<const char*, double, double> fields[] = {
        {"tx_loss_pct", stats.tx_loss_pct, 1},
        {"rx_loss_pct", stats.rx_loss_pct, 3},
        {"tx_avg_bitrate", stats.tx_avg_bitrate, 40'000},
        {"rx_avg_bitrate", stats.rx_avg_bitrate, 80'000},
        {"min_rtt", stats.min_rtt, 1},
        {"max_rtt", stats.max_rtt, 3},
        {"avg_rtt", stats.avg_rtt, 2},
        {"tx_min_jitter", stats.tx_min_jitter, 4},
        {"tx_max_jitter", stats.tx_max_jitter, 6},
        {"tx_avg_jitter", stats.tx_avg_jitter, 5},
        {"rx_min_jitter", stats.rx_min_jitter, 7},
        {"rx_max_jitter", stats.rx_max_jitter, 9},
        {"rx_avg_jitter", stats.rx_avg_jitter, 8},
        {"tx_min_loss_period", stats.tx_min_loss_period, 10},
        {"tx_max_loss_period", stats.tx_max_loss_period, 12},
        {"tx_avg_loss_period", stats.tx_avg_loss_period, 11},
        {"rx_min_loss_period", stats.rx_min_loss_period, 13},
        {"rx_max_loss_period", stats.rx_max_loss_period, 15},
        {"rx_avg_loss_period", stats.rx_avg_loss_period, 14},
        {"avg_encode_time", stats.avg_encode_time, 4},
        {"avg_target_bitrate", stats.avg_target_bitrate, 24'000},
        {"enc_comp_stepdowns", stats.enc_comp_stepdowns, 2},
        {"jb_avg_delay", stats.jb_avg_delay, 60},
        {"jb_min_delay", stats.jb_min_delay, 40},
        {"jb_max_delay", stats.jb_max_delay, 80},
        {"jb_empties", stats.jb_empties, 5},
        {"jb_discards", stats.jb_discards, 6},
    };
    for (const auto& [name, value, expected] : fields) EXPECT_EQ(value, expected) << name;
}

TEST_F(Active, ANetworkChangeThatCannotBeAnnouncedKeepsTheStreamPaused) {
    connect();
    ASSERT_TRUE(comes_to_hear(kVoice));
    phone.unsendable = TL_CALL_MSG_TRANSPORT;
    EXPECT_EQ(tl_call_notify_network_change(), -1);
    EXPECT_GE(phone.count(TL_CALL_EVENT_TRANSPORT_CAND_SEND_FAILED), 1);
    const uint32_t sent = snapshot().tx.pkt;
    run_for(1s);
    // Audio ran for a second and the count of packets stood still, which shows the stream paused
    // and not merely unheard.
    EXPECT_EQ(snapshot().tx.pkt, sent);

    phone.unsendable = TL_CALL_MSG_NONE;
    ASSERT_EQ(tl_call_notify_network_change(), PJ_SUCCESS);
    // Looks for these two steps among others and in any order, unlike the exact journals of the
    // first tests.
    EXPECT_THAT(
        phone.take_journal(),
        IsSupersetOf(Journal{TL_CALL_MSG_TRANSPORT, TL_CALL_EVENT_P2P_TRANSPORT_RESTART_SUCCESS}));
    EXPECT_TRUE(comes_to_hear(kVoice));
    // Two changes were asked for, but the one that could not be announced is not counted.
    EXPECT_EQ(field_stats().transition_count, 1);
}

TEST_F(Active, EachChangeOfStateNamesTheOneBeforeAndTheSetUpLeavesOutTheRinging) {
    const CapturedLog log;
    std::vector<std::pair<int, int>> changes;
    phone.set_hook([&](const Step& step, const void* payload) {
        // Moves the clock within the handling of the offer and, below, of the accept. This gives
        // both parts of the setup a known length.
        if (step == TL_CALL_STATE_RECEIVED_CALL) pj_clock_advance(30ms);
        if (step == TL_CALL_EVENT_ACCEPT_SENT) pj_clock_advance(12ms);
        // The payload's type depends on the step. Past this line it is a state change, which is
        // what makes the cast to tl_call_info valid.
        if (!step.text.starts_with("STATE")) return;
        const auto& info = *static_cast<const tl_call_info*>(payload);
        changes.emplace_back(info.prev_state, info.state);
        EXPECT_EQ(text_of(info.call_id), kCallId);
        EXPECT_EQ(info.active_ms, info.state == TL_CALL_STATE_CALL_ACTIVE ? 0 : -1);
        EXPECT_EQ(info.ended_locally, info.state == TL_CALL_STATE_NONE);
    });
    ASSERT_TRUE(take_call(offer()));
    pj_clock_advance(3s);
    ASSERT_EQ(tl_call_accept(), PJ_SUCCESS);
    ASSERT_EQ(tl_call_end(true), PJ_SUCCESS);

    // The pairs form a chain: the second number of one is the first of the next, from 0 back to 0.
    EXPECT_EQ(changes, (decltype(changes){{0, 2}, {2, 3}, {3, 5}, {5, 0}}));
    // The setup is 30 ms for the offer plus 12 ms for the accept; the 3 s of ringing in between
    // are left out.
    EXPECT_EQ(log.count("call setup time: 42 ms"), 1);
}

TEST_F(Active, TheTeardownGoesFromTheSpeakerDownToTheNetwork) {
    connect();
    // Begins after the connection, so that lines from the setup cannot match a step of the
    // teardown.
    const CapturedLog log;
    ASSERT_EQ(tl_call_end(true), PJ_SUCCESS);

    const std::vector<std::string> lines = log.lines();
    auto rest = lines.begin();
    for (const char* step :
         {"snd MESSAGE:  Terminate", "Call duration", "Call is ending", "Removing stream port",
          "Disconnecting sound port", "Closing sound port", "Destroying conf bridge",
          "Pausing media stream", "Destroying media stream", "Stopping SRTP transport",
          "p2p_worker_thread exit", "Sending relay unbinds", "Destroying SRTP transport",
          "Destroying P2P transport", "Releasing memory pool", "new state None"}) {
        // Each search goes on from the line found last, so the steps have to appear in this order,
        // with other lines allowed in between. That line itself is searched again, so two steps
        // may share it.
        rest = std::find_if(rest, lines.end(),
                            [&](const std::string& line) { return line.find(step) != line.npos; });
        ASSERT_NE(rest, lines.end()) << step;
    }
}

TEST_F(Active, AnEchoTailBeyondAllReasonIsCutShort) {
    auto with = offer();
    with.voip_params.aec.enable = TL_CALL_EFFECT_SOFTWARE;
    with.voip_params.aec.algo = TL_CALL_AEC_SPEEX;
    // Far beyond what an echo canceller can be given; the log has to show it cut to 1000 ms.
    with.voip_params.aec.tail = 100'000'000;
    const CapturedLog log;
    connect(with);
    run_for(100ms);
    EXPECT_EQ(log.count("tail length=1000 ms"), 1);
}

TEST_F(Active, TheOutputRouteReachesTheDevice) {
    connect();
    // The call's numbers are not the device's: 3 arrives as 4, and 7 as 0. The 2 at the end shows
    // that a route can still be set after the 7.
    for (const auto& [route, on_device] : {std::pair{1, 1}, {3, 4}, {7, 0}, {2, 2}}) {
        set_audio_output(tl_call_audio_route{route});
        EXPECT_EQ(phone.device.state().route, on_device);
    }
}

}  // namespace
}  // namespace test
