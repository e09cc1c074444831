/*
 * Runs generated speech, noise and tones through echo cancellers, gain control and noise
 * suppression, and judges the result by its level, by its likeness to speech or by exact equality.
 * The broad tests go through a whole sound port with a simulated echo path and measure what the
 * far end hears. The narrow ones drive an echo state directly, one 320-sample frame at a time, to
 * check log lines, delay, allocation and reset. The signals are generated afresh and repeat
 * exactly, so two runs can be compared sample by sample. The last test checks the high-pass filter
 * alone against floating-point arithmetic.
 */
#include "media/echo.h"

#include <random>

#include "framework/media/samples.h"
#include "media/high_pass_filter.h"
#include "tests/media/sound_rig.h"
#include "tests/support/allocation_counter.h"

namespace {

using test::level_db;
using test::Samples;
using test::SampleView;

constexpr uint32_t kSpeex = 0x41;
constexpr uint32_t kSuppressor = 0x42;
constexpr uint32_t kAec = 0x2044;
constexpr uint32_t kAecm = 0xb048;

// Packs gain control settings into the option word: mode from bit 17, gain from bit 20 and target
// from bit 27. The constant holds bit 6, the enabling bit 16 and the limiter bit 19. For example,
// agc(0, 3, 9) is 0x90040 | 0x900000 | 0x18000000 = 0x18990040. Nothing is masked, so a gain above
// 127 would spill into the target.
constexpr uint32_t agc(unsigned mode, unsigned target_dbfs, unsigned gain_db) {
    return 0x90040 | mode << 17 | gain_db << 20 | target_dbfs << 27;
}

// The policy takes bits 10 and 11, above the enabling bit 9, so noise_suppression(3) is 0xe40.
constexpr uint32_t noise_suppression(unsigned policy) {
    return 0x240 | policy << 10;
}

// Takes its samples by value, so the caller's signal stays as it was. The factor is 10^(dB/20): -6
// dB is about 0.5 and -24 dB about 0.063.
Samples scaled(Samples samples, double gain_db) {
    for (int16_t& sample : samples) sample = saturate_sample(sample * std::pow(10, gain_db / 20));
    return samples;
}

// The generator has its default seed on each call, so equal arguments give equal noise. The values
// run from -amplitude to amplitude - 1, for example -3 to 2 for an amplitude of 3. The amplitude
// must not be 0, as the remainder is taken by twice its value.
Samples noise(unsigned rate, unsigned seconds, int amplitude) {
    std::minstd_rand random;
    Samples samples(rate * seconds);
    for (int16_t& sample : samples)
        sample = static_cast<int>(random() % (2 * amplitude)) - amplitude;
    return samples;
}

// Returns a view and copies nothing, so `samples` must outlive it and be at least `seconds` long.
SampleView after(const Samples& samples, unsigned seconds, unsigned rate) {
    return SampleView{samples}.subspan(seconds * rate);
}

/// When the echo comes, and when the sound port is told to expect it.
struct Timing {
    unsigned echo_ms = 70;
    unsigned latency_ms = 20;
    unsigned tail_ms = 40;
};

/// What the far end hears of `near`, and of an echo at -8 dB of `far`.
Samples through_sound_port(uint32_t options, unsigned rate, const Samples& near, Samples far = {},
                           Timing timing = {}) {
    // The far signal is cut or padded with silence to the length of `near`. Both signals and the
    // echo path are in place before the port opens, so that the first step already runs under the
    // wanted conditions.
    SoundRig rig{rate};
    far.resize(near.size());
    rig.far_end.to_say = std::move(far);
    rig.device.play_into_microphone(near);
    rig.device.set_echo(timing.echo_ms, -8);
    const uint64_t word = pjmedia_echo_options_word(options, timing.latency_ms);
    EXPECT_EQ(rig.open_with_echo(word, timing.tail_ms), PJ_SUCCESS);
    rig.connect();
    // There are 50 steps to a second, 20 ms each: 14 s at 16000 Hz is 224000 * 50 / 16000 = 700
    // steps.
    rig.device.step(near.size() * 50 / rate);
    return rig.far_end.heard;
}

/// How much louder the processing makes a signal, once it has had 4 s to adapt.
double gain_db(uint32_t options, const Samples& near, unsigned rate = 16000) {
    const Samples heard = through_sound_port(options, rate, near);
    return level_db(after(heard, 4, rate)) - level_db(after(near, 4, rate));
}

// Holds an echo state for 16 kHz mono with frames of 320 samples (20 ms) and a tail of 64 ms. The
// destructor's body ends the state before the pool member it was created from goes away.
class FrontEnd {
public:
    explicit FrontEnd(uint32_t options, unsigned latency_ms = 0) {
        EXPECT_EQ(pjmedia_echo_create2(pool_, 16000, 1, 320, 64, latency_ms, options, &echo),
                  PJ_SUCCESS);
    }
    ~FrontEnd() { pjmedia_echo_destroy(echo); }

    /// Plays and captures in step; `captured` is processed in place.
    void run(SampleView played, std::span<int16_t> captured) const {
        // The played frame goes in before the captured one of the same index; the delay tests
        // count on this order. `played` must be a whole number of 320-sample frames, and
        // `captured` at least as long.
        for (size_t at = 0; at < played.size(); at += 320) {
            pjmedia_echo_playback(echo, &played[at]);
            EXPECT_EQ(pjmedia_echo_capture(echo, &captured[at]), PJ_SUCCESS);
        }
    }

    pjmedia_echo_state* echo = nullptr;

private:
    test::Pool pool_;
};

struct Canceller {
    const char* name;
    uint32_t options;
    unsigned rate;
    double least_removed_db;
    Timing timing{};

    // The parameterized tests take their names from this output, so `name` must be unique and made
    // of letters and digits.
    friend std::ostream& operator<<(std::ostream& out, const Canceller& it) {
        return out << it.name;
    }
};

class EchoRemoval : public testing::TestWithParam<Canceller> {};

// The timeline is: far end silent for 1 s, speaking until 10 s, then a pause, and the near end's
// reply from 11 s to 14 s. The pause keeps the tail of the echo out of the stretch in which the
// reply is measured.
TEST_P(EchoRemoval, RemovesTheEchoAndThenLetsTheNearEndThrough) {
    const auto [name, options, rate, least_removed_db, timing] = GetParam();
    // As in any call, there is a moment's silence first: comfort noise takes its level from it.
    Samples far = test::speech(rate, 10);
    std::fill_n(far.begin(), rate, 0);
    const Samples reply = test::speech(rate, 3, test::Voice::second);
    Samples near = noise(rate, 11, 3);  // no microphone is perfectly silent
    near.insert(near.end(), reply.begin(), reply.end());

    const Samples heard = through_sound_port(options, rate, near, far, timing);
    // Seconds 5 to 10 hold echo and faint noise alone, after 4 s of far speech to adapt to. The
    // echo enters 8 dB below the far end, so a far level of -20 dB that leaves -55 dB behind
    // counts as -20 - 8 + 55 = 27 dB removed.
    const double left_db = level_db(after(heard, 5, rate).first(5 * rate));
    const double removed_db = level_db(after(far, 5, rate)) - 8 - left_db;
    RecordProperty("removed_db", static_cast<int>(removed_db));
    EXPECT_GE(removed_db, least_removed_db);
    // A canceller that just muted the microphone would pass the check above; the level and the
    // likeness of the reply rule that out.
    EXPECT_NEAR(level_db(after(heard, 11, rate)), level_db(reply), 2);
    EXPECT_GT(test::speech_likeness(reply, after(heard, 11, rate), rate), 0.9);
}

constexpr Canceller kCancellers[] = {
    {"Speex8k", kSpeex, 8000, 25},
    {"Speex16k", kSpeex, 16000, 25},
    {"Suppressor8k", kSuppressor, 8000, 15},
    {"Suppressor16k", kSuppressor, 16000, 15},
    {"Aec8k", kAec, 8000, 25},
    {"Aec16k", kAec, 16000, 25},
    {"Aec24k", kAec, 24000, 25},
    {"Aec48k", kAec, 48000, 25},
    {"Aecm8k", kAecm, 8000, 25},
    {"Aecm16k", kAecm, 16000, 25},
    {"Aecm24k", kAecm, 24000, 25},
    {"Aecm48k", kAecm, 48000, 25},
    // A call's defaults. The AEC misses this echo unless it is told of both latency and tail.
    {"AecInACall", kAec, 16000, 25, {.echo_ms = 190, .latency_ms = 100, .tail_ms = 64}},
    {"AecmInACall", kAecm, 16000, 25, {.echo_ms = 140, .latency_ms = 0, .tail_ms = 64}},
};
INSTANTIATE_TEST_SUITE_P(Echo, EchoRemoval, testing::ValuesIn(kCancellers),
                         testing::PrintToStringParamName());

// Both ends talk during the last 3 s. The far end is 6 dB down, and its echo a further 8 dB, so
// the suppressor has to leave the microphone open.
TEST(Echo, TheSuppressorLetsTheNearEndTalkOverAQuieterFarEnd) {
    Samples near(5 * 16000);
    const Samples interruption = test::speech(16000, 3, test::Voice::second);
    near.insert(near.end(), interruption.begin(), interruption.end());
    const Samples far = scaled(test::speech(16000, 8), -6);

    const Samples heard = through_sound_port(kSuppressor, 16000, near, far);
    EXPECT_NEAR(level_db(after(heard, 5, 16000)), level_db(interruption), 2);
}

// The gains are held to bands or compared with each other, since the control follows the signal. A
// gain of 0 dB must leave speech within 0 to 2 dB of where it was; one of 9 dB must lift it by 3
// to 9 dB. A target of 20 in place of 3 holds the same gain back by more than 4 dB.
TEST(Echo, GainControlRaisesQuietSpeechAsFarAsItIsTold) {
    const Samples quiet = scaled(test::speech(16000, 8), -24);
    EXPECT_NEAR(gain_db(agc(0, 3, 0), quiet), 1, 1);
    EXPECT_NEAR(gain_db(agc(0, 3, 9), quiet), 6, 3);
    EXPECT_GT(gain_db(agc(0, 3, 20), quiet), gain_db(agc(0, 3, 9), quiet) + 4);
    EXPECT_LT(gain_db(agc(0, 20, 9), quiet), gain_db(agc(0, 3, 9), quiet) - 4);
    EXPECT_GT(gain_db(agc(1, 3, 9), quiet), gain_db(agc(0, 3, 9), quiet) + 2)
        << "the digital mode turns up a microphone of its own";
}

TEST(Echo, NoiseSuppressionLowersSteadyNoiseByItsPolicy) {
    const Samples hiss = noise(16000, 6, 1000);
    const double mild = gain_db(noise_suppression(0), hiss);
    const double medium = gain_db(noise_suppression(1), hiss);
    EXPECT_LT(mild, -4);
    EXPECT_LT(medium, mild - 3);
    EXPECT_LT(gain_db(noise_suppression(2), hiss), medium - 3);
    // The refused policy leaves the suppressor as policy 0 has it. Exact equality of two doubles
    // is fair here, because both runs process identical noise.
    EXPECT_EQ(gain_db(noise_suppression(3), hiss), mild) << "there is no such policy";
}

class AtEveryRate : public testing::TestWithParam<unsigned> {};

// The cancellers have their rows in the table above.
TEST_P(AtEveryRate, GainControlAndNoiseSuppressionWork) {
    // The rate has to reach both the signal and gain_db, whose default is 16000; otherwise the
    // seconds to skip would be counted wrongly.
    const unsigned rate = GetParam();
    EXPECT_NEAR(gain_db(agc(0, 3, 9), scaled(test::speech(rate, 8), -24), rate), 6, 3);
    const Samples hiss = noise(rate, 6, 1000);
    const double mild = gain_db(noise_suppression(0), hiss, rate);
    EXPECT_LT(mild, -4);
    EXPECT_LT(gain_db(noise_suppression(2), hiss, rate), mild - 3);
}

INSTANTIATE_TEST_SUITE_P(Echo, AtEveryRate, testing::Values(8000, 16000, 24000, 48000));

TEST(Echo, TheHighPassBitTakesOutRumbleAndLeavesTheVoice) {
    const Samples rumble = test::sine(20, 16000, 5);
    // Once with no canceller and once with the AEC. The first check shows that 20 Hz passes
    // without the filter bit, so the loss in the second is the filter's doing; the 500 Hz tone
    // shows that the filter is not just turning everything down.
    for (const uint32_t others : {0x40U, kAec}) {
        const uint32_t filtered = others | PJMEDIA_ECHO_WEBRTC_HPF;
        EXPECT_NEAR(gain_db(others, rumble), 0, 1);
        EXPECT_LT(gain_db(filtered, rumble), -15);
        EXPECT_NEAR(gain_db(filtered, test::sine(500, 16000, 5)), 0, 1);
    }
}

// Bits 12 to 14 hold the mode. Equal output means that two words mean the same: mode 5 in 0x5044
// acts as mode 2 in 0x2044, and mode 7 in 0x7048 as mode 3 in 0x3048. Bit 15 switches the AECM's
// comfort noise, hence 0xb048 differs from 0x3048.
TEST(Echo, TheCancellersModesReachTheLibrary) {
    const Samples far = test::speech(8000, 2);
    const Samples near = noise(8000, 2, 300);
    const auto heard = [&](uint32_t options) {
        return through_sound_port(options, 8000, near, far);
    };
    EXPECT_FALSE(heard(0x0044) == heard(0x2044));
    EXPECT_TRUE(heard(0x5044) == heard(0x2044));
    EXPECT_FALSE(heard(0x0048) == heard(0x3048));
    EXPECT_TRUE(heard(0x7048) == heard(0x3048));
    EXPECT_FALSE(heard(0xb048) == heard(0x3048)) << "comfort noise";
}

TEST(Echo, TheOptionBitsChooseTheBackEndAndItsSettings) {
    // The low four bits pick the back end; combinations such as 3, 5 and 0xc end up at the
    // suppressor. Values out of range fall back: mode 3 is logged as mode 1, the same as mode 0,
    // and a gain of 91 as 9, while 90 is kept.
    const std::pair<uint32_t, const char*> cases[] = {
        {0x40, "WebRTC audio processing created"},
        {0x41,
         "Speex AEC created, clock_rate=16000, channel=1, samples per frame=320, "
         "tail length=64 ms, latency=0 ms"},
        {0x43, "Echo suppressor created"},
        {0x45, "Echo suppressor created"},
        {0x4c, "Echo suppressor created"},
        {0x25044, "WebRTC AEC enabled, nlp mode: 2, options: 0x25044"},
        {0x25044, "AGC disabled"},
        {0xf048, "WebRTC AECM enabled, echo mode: 3, cng_en: 1 (options: 0xf048)"},
        {0x10040, "target_level: 0, compression_gain: 0, limiter_enable: 0, mode: 1"},
        {agc(1, 31, 90), "target_level: 31, compression_gain: 90, limiter_enable: 1, mode: 2"},
        {agc(3, 3, 91), "target_level: 3, compression_gain: 9, limiter_enable: 1, mode: 1"},
        {noise_suppression(3), "webrtc nsx_set_policy error"},
    };
    for (const auto& [options, line] : cases) {
        // The log must exist before the front end, since the lines looked for are written during
        // creation. The Speex line reads latency=0 although 100 ms is passed here.
        const test::CapturedLog log;
        const FrontEnd front_end{options, 100};
        EXPECT_EQ(log.count(line), 1U) << line << " in " << testing::PrintToString(log.lines());
    }
}

TEST(Echo, ACapturedFrameMeetsTheFramePlayedTheLatencyEarlier) {
    // The suppressor shows when the reference turns loud: it shuts the microphone.
    for (const auto& [latency_ms, frames] : {std::pair{0U, 1}, {130U, 6}}) {
        const FrontEnd front_end{kSuppressor, latency_ms};
        Samples played(30 * 320, 0);
        std::fill(played.begin() + 10 * 320, played.end(), 10000);
        Samples captured(played.size(), 1000);
        front_end.run(played, captured);

        const auto shut = std::ranges::find_if(captured, [](int sample) { return sample < 1000; });
        EXPECT_EQ(shut - captured.begin(), (10 + frames) * 320);
    }
}

// Two frames are played but three captured, so the last capture has no new playback to draw on.
// Both queues log one prefetch; the missing frame is reported with the simple FIFO alone.
TEST(Echo, OnlyThePlainFifoGivesUpAtTheFirstMissingFrame) {
    for (const uint32_t fifo : {0U, uint32_t{PJMEDIA_ECHO_USE_SIMPLE_FIFO}}) {
        const test::CapturedLog log{5};
        const FrontEnd front_end{kSuppressor | fifo};
        Samples frames(2 * 320, 1000);
        front_end.run(frames, frames);
        pjmedia_echo_capture(front_end.echo, frames.data());
        EXPECT_EQ(log.count("Prefetching.."), 1U);
        EXPECT_EQ(log.count("No frame from delay buffer"), fifo ? 1U : 0U);
    }
}

TEST(Echo, ProcessingAllocatesNothingAndAResetForgetsIt) {
    const Samples played = test::speech(16000, 1);
    const Samples captured = test::speech(16000, 1, test::Voice::second);
    const uint32_t extras = agc(0, 3, 9) | noise_suppression(1) | PJMEDIA_ECHO_WEBRTC_HPF;
    for (const uint32_t options : {kSpeex, kSuppressor, kAec | extras, kAecm | extras}) {
        SCOPED_TRACE(options);
        const FrontEnd front_end{options, 40};
        // Processing overwrites its input, so each pass needs its own copy. The copies are made
        // before the counter starts, which keeps their allocations out of the count.
        Samples first = captured;
        Samples again = captured;
        const test::AllocationCounter allocations;
        front_end.run(played, first);
        EXPECT_EQ(allocations.on_this_thread(), 0U);

        // The second pass must match the first bit for bit. An adapted filter, a gain or a queued
        // frame left over from before the reset would show as a difference.
        pjmedia_echo_reset(front_end.echo);
        front_end.run(played, again);
        EXPECT_TRUE(again == first);
    }
}

TEST(HighPassFilter, FollowsItsDifferenceEquationAcrossBlocksEvenAtFullScale) {
    // The coefficients are in units of 1/4096, so 4012 stands for about 0.98. The input term is 0
    // for a constant signal, which is how the filter removes an offset.
    const struct {
        unsigned rate;
        double b0, a1, a2;
    } filters[] = {
        {8000, 3798, 7807, -3733}, {16000, 4012, 8002, -3913}, {32000, 4012, 8002, -3913}};
    Samples input = test::speech(16000, 1);
    // Adds a full-scale square wave, 100 samples to each half. A step from INT16_MIN to INT16_MAX
    // makes an input term of 4012 * 65535 / 4096, about 64191, far beyond 16 bits.
    for (size_t i = 0; i < 4000; ++i) input.push_back(i / 100 % 2 ? INT16_MAX : INT16_MIN);

    for (const auto& [rate, b0, a1, a2] : filters) {
        Samples output = input;
        HighPassFilter filter{rate};
        // Blocks of 80 samples make the filter carry its state across 250 calls; the input's 20000
        // samples divide evenly.
        for (size_t at = 0; at < output.size(); at += 80) filter.process({&output[at], 80});

        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (size_t i = 0; i < input.size(); ++i) {
            const double y = (b0 * (input[i] - 2 * x1 + x2) + a1 * y1 + a2 * y2) / 4096;
            x2 = std::exchange(x1, input[i]);
            // The unclipped result is fed back and clipping is applied just for the comparison.
            // Feeding back the clipped value would bend the samples that follow an overload.
            y2 = std::exchange(y1, y);
            ASSERT_NEAR(output[i], saturate_sample(y), 2) << rate << " Hz, sample " << i;
        }
    }
}

}  // namespace
