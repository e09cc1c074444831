/*
 * Tests two media ports by the samples they produce or store. The tone generator is read frame by
 * frame into one growing recording, whose stretches are then measured by time for pitch, level and
 * clicks. The memory capture gets numbered samples, so that each buffer it hands over shows
 * exactly which samples went in and where it stopped.
 */
#include <gmock/gmock.h>

#include "framework/media/memory_capture.h"
#include "framework/media/tone_generator.h"
#include "tests/support/media_port.h"

namespace {

using test::Samples;
using test::SampleView;
using testing::ElementsAre;

constexpr unsigned kRate = 16000;
constexpr size_t kFrame = 320;

class ToneGenerator : public testing::Test {
protected:
    ToneGenerator() { pjmedia_tonegen_create2(pool_, "tones", kRate, 1, kFrame, 16, 0, &port); }

    pj_status_t play(const std::vector<pjmedia_tone_desc>& tones, unsigned options = 0) {
        return pjmedia_tonegen_play(port, tones, options);
    }

    /// Says whether the last frame was audio.
    bool listen(size_t ms) {
        bool audio = false;
        for (size_t i = 0; i < ms / 20; ++i) {
            heard.resize(heard.size() + kFrame);
            audio = pjmedia_port_read_audio(port, std::span{heard}.last(kFrame), 0);
        }
        return audio;
    }

    SampleView between(size_t from_ms, size_t to_ms) const {
        return SampleView{heard}.subspan(from_ms * kRate / 1000, (to_ms - from_ms) * kRate / 1000);
    }

    pjmedia_port* port = nullptr;
    Samples heard;

private:
    test::Pool pool_;
};

TEST_F(ToneGenerator, PlaysItsCadenceInALoop) {
    // One round lasts 250 + 130 + 200 + 420 = 1000 ms, with the second tone from 380 to 580. The
    // recording ends inside a pause, and listen() must still report audio, because a pause belongs
    // to the cadence.
    ASSERT_EQ(play({{425, 0, 250, 130}, {440, 480, 200, 420}}, PJMEDIA_TONEGEN_LOOP), PJ_SUCCESS);
    EXPECT_TRUE(listen(3000));

    for (const size_t start : {0, 1000, 2000}) {
        EXPECT_GT(test::tone_to_noise_db(between(start + 5, start + 245), 425, kRate), 70);
        EXPECT_EQ(test::level_db(between(start + 250, start + 380)), -120);
        // Each of two equal tones stands level with the other.
        const SampleView both = between(start + 390, start + 565);
        EXPECT_NEAR(test::tone_to_noise_db(both, 440, kRate), 0, 0.3);
        EXPECT_NEAR(test::tone_to_noise_db(both, 480, kRate), 0, 0.3);
        EXPECT_EQ(test::level_db(between(start + 580, start + 1000)), -120);
    }
}

TEST_F(ToneGenerator, ALoopedToneWithoutPauseIsSteady) {
    // 130 ms hold 55.25 periods, so starting the phase afresh at each repeat would jump by a
    // quarter period and show up as noise.
    play({{425, 0, 130, 0}}, PJMEDIA_TONEGEN_LOOP);
    listen(2500 + 20);
    EXPECT_GT(test::tone_to_noise_db(between(5, 2500), 425, kRate), 70);
}

TEST_F(ToneGenerator, NeverClicks) {
    // Each tone is ended at a crest, where cutting it off would make a step of 10000.
    play({{25, 0, 50, 0, 10000}, {75, 0, 30, 10, 10000}, {25, 0, 1000, 0, 10000}});
    listen(100);
    pjmedia_tonegen_stop(port);
    play({{50, 0, 1000, 0, 10000}});
    listen(20);
    pjmedia_tonegen_stop(port);
    EXPECT_FALSE(listen(40));
    EXPECT_LT(test::largest_step(heard), 450);

    // A tone that is stopped while nobody reads leaves nothing behind for the next.
    play({{12, 0, 1000, 0, 10000}});
    listen(20);
    pjmedia_tonegen_stop(port);
    // Starts a new recording from one silent sample, so a leftover of the stopped tone would count
    // as a step right at the front. After 20 ms that tone stands at 0.24 of a period, close to its
    // crest.
    heard = {0};
    pjmedia_tonegen_stop(port);
    play({{25, 0, 30, 0, 10000}});
    EXPECT_FALSE(listen(60)) << "it does not loop";
    EXPECT_LT(test::largest_step(heard), 450);
    EXPECT_GT(test::level_db(between(0, 30)), -20);
}

TEST_F(ToneGenerator, RefusesMoreThanItsQueueHolds) {
    EXPECT_EQ(play(std::vector<pjmedia_tone_desc>(31, {400, 0, 20, 0})), PJ_SUCCESS);
    // The refusal takes in neither of the two tones, even if one would fit: after 31 tones of one
    // frame each, the next frame is already silent.
    EXPECT_EQ(play(std::vector<pjmedia_tone_desc>(2, {400, 0, 20, 0})), PJ_ETOOMANY);
    EXPECT_TRUE(listen(31 * 20));
    EXPECT_FALSE(listen(20));
}

// Three samples fill the buffer, but frames bring four. The first frame hands over 1, 2, 3 and
// leaves 4, which is the 2 bytes seen below. The third handover fails, so 10 is not written and
// the buffer keeps 7, 8, 9.
TEST(MemoryCapture, HandsOverEachFullBufferUntilItsCallbackFails) {
    test::Pool pool;
    struct Recording {
        Samples buffer = Samples(3);
        std::vector<Samples> handed_over;
    } recording;
    pjmedia_port* port = nullptr;
    EXPECT_EQ(pjmedia_mem_capture_create(pool, &recording, 0, kRate, 1, 4, 16, 0, &port),
              PJ_EINVAL);
    ASSERT_EQ(
        pjmedia_mem_capture_create(pool, recording.buffer.data(), 6, kRate, 1, 4, 16, 0, &port),
        PJ_SUCCESS);
    pjmedia_mem_capture_set_eof_cb(port, &recording, [](pjmedia_port* full, void* user_data) {
        auto& self = *static_cast<Recording*>(user_data);
        EXPECT_EQ(pjmedia_mem_capture_get_size(full), 6U);
        // Stores a copy, because the port goes on to write the next samples into the same buffer.
        self.handed_over.push_back(self.buffer);
        return self.handed_over.size() < 3 ? PJ_SUCCESS : PJ_EUNKNOWN;
    });
    const auto put = [&](Samples samples, pjmedia_frame_type type = PJMEDIA_FRAME_TYPE_AUDIO) {
        pjmedia_frame frame = pjmedia_audio_frame(samples);
        frame.type = type;
        pjmedia_port_put_frame(port, &frame);
    };

    put({1, 2, 3, 4});
    // A frame without audio must not be stored, even though it carries samples.
    put({9, 9, 9, 9}, PJMEDIA_FRAME_TYPE_NONE);
    EXPECT_EQ(pjmedia_mem_capture_get_size(port), 2U);
    put({5, 6, 7, 8});
    put({9, 10, 11, 12});
    put({13, 14, 15, 16});

    EXPECT_THAT(recording.handed_over,
                ElementsAre(Samples{1, 2, 3}, Samples{4, 5, 6}, Samples{7, 8, 9}));
    EXPECT_THAT(recording.buffer, ElementsAre(7, 8, 9));
}

}  // namespace
