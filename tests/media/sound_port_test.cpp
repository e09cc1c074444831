/*
 * Runs a sound port against a test device and a far-end media port, and checks what reaches the
 * speaker, the far end and the capture hook. In most tests the device moves one 20 ms frame per
 * step on the test's own thread, so samples can be counted exactly; the last one lets it run in
 * real time. Echo processing is observed from outside, through log lines, the device's parameters,
 * the number of pools in use and the effect of a high-pass filter. The rig's destructor adds a
 * check for leftovers after each test.
 */
#include <atomic>
#include <future>

#include "framework/media/errors.h"
#include "tests/media/sound_rig.h"
#include "tests/support/eventually.h"

namespace {

using test::Samples;
using testing::Each;

constexpr unsigned kDeviceEcho = PJMEDIA_AUD_DEV_CAP_EC | PJMEDIA_AUD_DEV_CAP_EC_TAIL;
// Asks for software processing, so that the port's own front end is used whatever the device
// offers.
constexpr uint32_t kHighPass = PJMEDIA_ECHO_USE_SW_ECHO | PJMEDIA_ECHO_WEBRTC_HPF;

// The hook is given its size in bytes, not samples.
void keep_samples(const int16_t* samples, size_t size, void* kept) {
    std::copy_n(samples, size / sizeof *samples, back_inserter(*static_cast<Samples*>(kept)));
}

TEST(SoundPort, CarriesAudioBothWaysOnlyWhileConnected) {
    SoundRig rig;
    ASSERT_EQ(pjmedia_snd_port_create(rig.pool, -1, -2, 16000, 1, 320, 16, 0, &rig.snd_port),
              PJ_SUCCESS);
    Samples hooked;
    pjmedia_snd_port_set_capture_hook(rig.snd_port, keep_samples, &hooked);
    rig.far_end.to_say = Samples(400, 7);
    rig.device.play_into_microphone(Samples(3200, 9));

    // One step before connecting, three while connected and one after. The outer two play silence,
    // and their microphone frames reach neither the far end nor the hook.
    rig.device.step();
    rig.connect();
    rig.device.step(3);
    pjmedia_snd_port_disconnect(rig.snd_port);
    rig.device.step();

    // The 400 samples fill the second frame and 80 samples of the third; silence makes up the
    // rest.
    Samples expected(5 * 320, 0);
    std::fill_n(expected.begin() + 320, 400, 7);
    EXPECT_EQ(rig.device.speaker(), expected);
    EXPECT_EQ(rig.far_end.heard, Samples(3 * 320, 9));
    EXPECT_EQ(hooked, rig.far_end.heard);
}

TEST(SoundPort, RefusesAPortOfAnotherFormatByItsFirstDifference) {
    SoundRig rig;
    ASSERT_EQ(rig.open(), PJ_SUCCESS);
    // Each row puts right what the row before was refused for, which shows the order of the
    // checks: clock rate, samples per frame, channels, bits per sample.
    const std::pair<pjmedia_audio_format, pj_status_t> cases[] = {
        {{8000, 2, 160, 8}, 220161},
        {{16000, 2, 160, 8}, 220162},
        {{16000, 2, 320, 8}, 220166},
        {{16000, 1, 320, 8}, 220164},
    };
    for (const auto& [format, status] : cases) {
        rig.far_end.info.fmt = format;
        EXPECT_EQ(pjmedia_snd_port_connect(rig.snd_port, &rig.far_end), status);
    }
    rig.device.step();
    EXPECT_TRUE(rig.far_end.heard.empty());
}

TEST(SoundPort, AFailedCreationLeavesNothingOpen) {
    SoundRig rig;
    // The changes to the parameters stay for the attempts that follow. Two of the four get as far
    // as a stream, and the rig checks at the end that none is still open.
    rig.device.fail_creations(1);
    EXPECT_EQ(rig.open_with_echo(kHighPass), -1);
    rig.device.fail_starts(1);
    EXPECT_EQ(rig.open_with_echo(kHighPass), -1);
    rig.param.base.channel_count = 2;
    EXPECT_EQ(rig.open_with_echo(kHighPass), PJ_EINVAL) << "echo processing is mono";
    rig.param.base.dir = PJMEDIA_DIR_NONE;
    EXPECT_EQ(rig.open(), PJ_EBUG);

    EXPECT_EQ(rig.snd_port, nullptr);
    EXPECT_EQ(rig.device.state().streams_created, 2U);
    EXPECT_EQ(rig.log.count("Audio stream started"), 0U);
}

TEST(SoundPort, APlayerCanBeLeftStoppedAndHasNoEchoProcessing) {
    SoundRig rig;
    ASSERT_EQ(pjmedia_snd_port_create_player(rig.pool, -2, 16000, 1, 320, 16,
                                             PJMEDIA_SND_PORT_NO_AUTO_START, &rig.snd_port),
              PJ_SUCCESS);
    EXPECT_FALSE(rig.device.state().running);
    EXPECT_EQ(rig.device.state().param.dir, PJMEDIA_DIR_PLAYBACK);
    // Echo processing needs the capture side as well, which a player lacks.
    EXPECT_EQ(pjmedia_snd_port_set_ec(rig.snd_port, rig.pool, 64, kHighPass), PJ_EINVALIDOP);

    pjmedia_aud_stream_start(pjmedia_snd_port_get_snd_stream(rig.snd_port));
    EXPECT_TRUE(rig.device.state().running);
}

TEST(SoundPort, PassesEncodedFramesUntouched) {
    SoundRig rig;
    rig.param.base.ext_fmt = PJMEDIA_FORMAT_ENCODED;
    // Echo settings are passed over when an encoded port is opened, but refused when set later.
    ASSERT_EQ(rig.open_with_echo(kHighPass), PJ_SUCCESS);
    EXPECT_EQ(pjmedia_snd_port_set_ec(rig.snd_port, rig.pool, 64, kHighPass), PJ_EINVALIDOP);
    Samples hooked;
    pjmedia_snd_port_set_capture_hook(rig.snd_port, keep_samples, &hooked);
    rig.far_end.to_say = Samples(20, 7);

    rig.device.step();
    rig.connect();
    rig.device.play_into_microphone(Samples(3200, 9));
    rig.device.step(5);
    // Just the 20 samples: encoded data is neither filled up to a frame nor preceded by silence
    // from the step before connecting.
    EXPECT_EQ(rig.device.speaker(), Samples(20, 7));
    EXPECT_EQ(rig.far_end.heard, Samples(5 * 320, 9));
    EXPECT_TRUE(hooked.empty());
}

TEST(SoundPort, UsesTheDevicesCancellerUnlessSoftwareIsAskedFor) {
    SoundRig rig{16000, kDeviceEcho};
    ASSERT_EQ(rig.open_with_echo(PJMEDIA_ECHO_SPEEX, 64), PJ_SUCCESS);
    EXPECT_EQ(rig.device.state().param.flags, kDeviceEcho);
    // A tail of 0 turns the canceller off; the device keeps its tail setting.
    EXPECT_EQ(pjmedia_snd_port_set_ec(rig.snd_port, rig.pool, 0, 0), PJ_SUCCESS);
    EXPECT_EQ(rig.device.state().param.flags, PJMEDIA_AUD_DEV_CAP_EC_TAIL);
    EXPECT_EQ(pjmedia_snd_port_set_ec(rig.snd_port, rig.pool, 200, 0), PJ_SUCCESS);
    EXPECT_EQ(rig.device.state().param.flags, kDeviceEcho);
    EXPECT_EQ(rig.device.state().param.ec_tail_ms, 200U);
    EXPECT_EQ(rig.log.count("Creating Speex AEC"), 0U);
    // Opening again overwrites rig.snd_port, so the first port has to go before that.
    pjmedia_snd_port_destroy(rig.snd_port);

    // Latency keeps 16 bits of the word: 65536 + 40 is read as 40. No tail is asked for, hence the
    // default of 128 ms.
    ASSERT_EQ(rig.open_with_echo(pjmedia_echo_options_word(0x42, 65536 + 40)), PJ_SUCCESS);
    EXPECT_EQ(rig.device.state().param.flags, 0U);
    EXPECT_EQ(rig.log.count("AEC tail is set to default 128 ms"), 1U);
    EXPECT_EQ(rig.log.count("Echo suppressor created, clock_rate=16000, channel=1, "
                            "samples per frame=320, tail length=128 ms, latency=40 ms"),
              1U);
}

TEST(SoundPort, ADeviceThatCannotSetATailSaysSo) {
    SoundRig rig{16000, PJMEDIA_AUD_DEV_CAP_EC};
    ASSERT_EQ(rig.open(), PJ_SUCCESS);
    EXPECT_EQ(pjmedia_snd_port_set_ec(rig.snd_port, rig.pool, 64, 0), PJMEDIA_EAUD_INVCAP);
}

TEST(SoundPort, RemakesTheEchoFrontEndOnlyWhenItsSettingsChange) {
    SoundRig rig;
    ASSERT_EQ(rig.open_with_echo(0x42, 64), PJ_SUCCESS);
    // Each step starts from the settings the one before left. The first changes nothing, because a
    // latency of 65536 wraps to 0, the value already in use.
    const struct {
        unsigned tail_ms;
        uint64_t word;
        const char* logged;
        size_t front_ends;
    } steps[] = {
        {64, pjmedia_echo_options_word(0x42, 65536), "ignored, no change", 1},
        {64, pjmedia_echo_options_word(0x42, 60), "latency=60 ms", 1},
        {90, pjmedia_echo_options_word(0x42, 60), "tail length=90 ms", 1},
        {90, 0x41, "Speex AEC created", 1},
        {0, 0x41, "Echo canceller is now disabled in the sound port", 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.logged);
        // Lines may have been logged by earlier steps, so only the increase counts.
        const size_t before = rig.log.count(step.logged);
        EXPECT_EQ(pjmedia_snd_port_set_ec(rig.snd_port, rig.pool, step.tail_ms, step.word),
                  PJ_SUCCESS);
        EXPECT_EQ(rig.log.count(step.logged), before + 1);
        // A front end holds one pool of its own; the other is the rig's. Staying at 1 shows that
        // the old one was released.
        EXPECT_EQ(rig.pool.factory.pools_in_use - 1, step.front_ends);
    }
}

TEST(SoundPort, RemembersEchoSettingsThatFailed) {
    SoundRig rig;
    rig.param.base.channel_count = 2;
    ASSERT_EQ(rig.open(), PJ_SUCCESS);
    EXPECT_EQ(pjmedia_snd_port_set_ec(rig.snd_port, rig.pool, 64, kHighPass), PJ_EINVAL);
    // The same settings again count as no change, so PJ_SUCCESS here does not mean that processing
    // runs: no front end has taken a pool.
    EXPECT_EQ(pjmedia_snd_port_set_ec(rig.snd_port, rig.pool, 64, kHighPass), PJ_SUCCESS);
    EXPECT_EQ(rig.pool.factory.pools_in_use, 1U);
}

TEST(SoundPort, SuspendsEchoProcessingAfterFiveSecondsWithoutAudio) {
    // The high-pass filter shows whether processing runs: it removes a constant signal.
    SoundRig rig;
    ASSERT_EQ(rig.open_with_echo(kHighPass), PJ_SUCCESS);
    rig.connect();
    Samples hooked;
    pjmedia_snd_port_set_capture_hook(rig.snd_port, keep_samples, &hooked);
    // Ten seconds are 500 frames, more than the 461 steps below, so the input stays constant
    // throughout.
    rig.device.play_into_microphone(Samples(16000 * 10, 1000));

    // 250 frames of 20 ms are the five seconds; the very next frame passes unfiltered.
    rig.device.step(250);
    EXPECT_NEAR(rig.far_end.heard.back(), 0, 1);
    rig.device.step();
    EXPECT_EQ(rig.far_end.heard.back(), 1000);
    rig.device.step(10);
    EXPECT_EQ(rig.log.count("EC suspended because of inactivity"), 1U);

    // One frame of zeros is enough: what counts is that the far end supplies audio, not how loud
    // it is. The 200 steps let the filter settle and stay below the 250 that would suspend it
    // again.
    rig.far_end.to_say = Samples(320);
    rig.device.step(200);
    EXPECT_NEAR(rig.far_end.heard.back(), 0, 1);
    EXPECT_EQ(rig.log.count("EC activated"), 1U);
    EXPECT_THAT(hooked, Each(1000)) << "the hook comes before the processing";
}

TEST(SoundPort, DisconnectingWaitsForARunningCallback) {
    SoundRig rig;
    ASSERT_EQ(rig.open(), PJ_SUCCESS);
    rig.connect();
    std::future<pj_status_t> disconnected;
    rig.far_end.on_call = [&] {
        // Later calls, including those after the wait, must not start a second disconnect.
        if (disconnected.valid()) return;
        // Needs a thread of its own. The callback runs on this one, and disconnecting can finish
        // only once it has returned, so the result is fetched after the step.
        disconnected = std::async(std::launch::async, pjmedia_snd_port_disconnect, rig.snd_port);
        EXPECT_EQ(disconnected.wait_for(std::chrono::milliseconds(50)),
                  std::future_status::timeout);
    };
    rig.device.step();
    EXPECT_EQ(disconnected.get(), PJ_SUCCESS);
}

TEST(SoundPort, EverythingCanBeReplacedWhileTheDeviceRuns) {
    // Declared before the rig, and so destroyed after it, because the device's thread uses both
    // until the rig closes the port.
    std::atomic<int> calls = 0;
    Samples hooked;
    SoundRig rig{8000, 0, test::AudioDevice::Pace::real_time};
    rig.far_end.on_call = [&] { ++calls; };
    ASSERT_EQ(rig.open(), PJ_SUCCESS);

    for (const uint32_t options : {0x41, 0x42, 0x10344, 0x48}) {
        rig.connect();
        pjmedia_snd_port_set_capture_hook(rig.snd_port, keep_samples, &hooked);
        ASSERT_EQ(pjmedia_snd_port_set_ec(rig.snd_port, rig.pool, 64, options), PJ_SUCCESS);
        // Counting starts anew after the change, so the calls awaited are made with the new
        // settings.
        calls = 0;
        ASSERT_TRUE(test::eventually([&] { return calls > 12; }));

        // The hook goes before its buffer is cleared, and the port is disconnected before heard
        // is, since the device's thread may be appending to them until then.
        pjmedia_snd_port_set_capture_hook(rig.snd_port, nullptr, nullptr);
        hooked.clear();
        pjmedia_snd_port_disconnect(rig.snd_port);
        rig.far_end.heard.clear();
    }
}

}  // namespace
