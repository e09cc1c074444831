#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "audio/tl_audio_dev.h"
#include "framework/media/audio_device.h"
#include "framework/media/errors.h"
#include "host/phone_audio/phone_audio.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/eventually.h"
#include "tests/support/sdk_level.h"

namespace {

// One direction of a stream. It checks each frame, and refuses the tenth.
struct Side {
    std::atomic<int> frames = 0;
    uint64_t expected_timestamp = 0;

    pj_status_t take(const pjmedia_frame& frame) {
        EXPECT_EQ(frame.type, PJMEDIA_FRAME_TYPE_AUDIO);
        EXPECT_EQ(frame.samples().size(), 960U);
        EXPECT_EQ(frame.timestamp, expected_timestamp);
        if (++frames == 10) return PJ_EUNKNOWN;
        expected_timestamp += 960;
        return PJ_SUCCESS;
    }
};

class AudioDevice : public testing::Test {
protected:
    AudioDevice() { factory->op->default_param(factory, 3, &param); }
    ~AudioDevice() override {
        if (stream) pjmedia_aud_stream_destroy(stream);
        factory->op->destroy(factory);
    }

    static pj_status_t on_capture(void* self, pjmedia_frame* frame) {
        return static_cast<AudioDevice*>(self)->capture.take(*frame);
    }
    static pj_status_t on_play(void* self, pjmedia_frame* frame) {
        return static_cast<AudioDevice*>(self)->playback.take(*frame);
    }

    pj_status_t create(pjmedia_aud_param wanted, pjmedia_aud_rec_cb rec_cb = on_capture,
                       pjmedia_aud_play_cb play_cb = on_play) {
        return factory->op->create_stream(factory, &wanted, rec_cb, play_cb, this, &stream);
    }

    void create_at_48_khz() {
        test::pretend_sdk_level(19);
        param.clock_rate = 48000;
        param.samples_per_frame = 960;
        ASSERT_EQ(create(param), PJ_SUCCESS);
    }

    bool both_pass(int frames) {
        return test::eventually(
            [&] { return capture.frames > frames && playback.frames > frames; });
    }

    pjmedia_aud_dev_factory* factory = tl_audio_dev_factory(nullptr);
    pjmedia_aud_param param{};
    pjmedia_aud_stream* stream = nullptr;
    Side capture;
    Side playback;
};

TEST_F(AudioDevice, IsOneMonoDeviceThatRefusesAnyOtherFormat) {
    test::pretend_sdk_level(19);
    pjmedia_aud_dev_info info;
    ASSERT_EQ(factory->op->get_dev_info(factory, 3, &info), PJ_SUCCESS);
    EXPECT_EQ(factory->op->get_dev_count(factory), 1U);
    EXPECT_THAT(info, testing::FieldsAre(testing::StrEq("TL Audio"), 1, 1, 16000, 16));
    EXPECT_THAT(param, testing::FieldsAre(3, 3, 3, 16000, 1, 320, 16, 0, 0, 100, 140, 0));

    auto stereo = param;
    stereo.channel_count = 2;
    auto eight_bits = param;
    eight_bits.bits_per_sample = 8;
    EXPECT_EQ(create(stereo), PJ_EINVAL);
    EXPECT_EQ(create(eight_bits), PJ_EINVAL);
    EXPECT_EQ(create(param, nullptr, on_play), PJ_EINVAL);
    EXPECT_EQ(create(param, on_capture, nullptr), PJ_EINVAL);
    EXPECT_THAT(phone::calls(), testing::IsEmpty());
}

TEST_F(AudioDevice, HasNoStreamWithoutAnSdkLevel) {
    EXPECT_EQ(create(param), -1);
    EXPECT_EQ(stream, nullptr);
}

TEST_F(AudioDevice, CountsTimeOnlyForFramesThatWereTakenAndAcrossARestart) {
    ASSERT_NO_FATAL_FAILURE(create_at_48_khz());
    EXPECT_EQ(pjmedia_aud_stream_stop(stream), -1);
    for (const int frames : {15, 25}) {
        ASSERT_EQ(pjmedia_aud_stream_start(stream), PJ_SUCCESS);
        EXPECT_EQ(pjmedia_aud_stream_start(stream), -1);
        EXPECT_TRUE(both_pass(frames));
        ASSERT_EQ(pjmedia_aud_stream_stop(stream), PJ_SUCCESS);
    }
}

TEST_F(AudioDevice, AllocatesNothingWhileItRuns) {
    phone::reset();  // the stand-in sets itself up on first use
    ASSERT_NO_FATAL_FAILURE(create_at_48_khz());
    ASSERT_EQ(pjmedia_aud_stream_start(stream), PJ_SUCCESS);
    const test::AllocationCounter allocations;
    ASSERT_TRUE(both_pass(5));
    EXPECT_EQ(allocations.on_all_threads(), 0U);
}

TEST_F(AudioDevice, KeepsItsParametersAndHasNoCapability) {
    ASSERT_NO_FATAL_FAILURE(create_at_48_khz());
    pjmedia_aud_param kept{};
    EXPECT_EQ(pjmedia_aud_stream_get_param(stream, &kept), PJ_SUCCESS);
    EXPECT_EQ(kept.clock_rate, 48000U);
    EXPECT_EQ(pjmedia_aud_stream_get_param(stream, nullptr), PJ_EINVAL);

    unsigned value = 100;
    for (auto cap : {PJMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME_SETTING, PJMEDIA_AUD_DEV_CAP_OUTPUT_ROUTE}) {
        EXPECT_EQ(pjmedia_aud_stream_set_cap(stream, cap, &value), PJMEDIA_EAUD_INVCAP);
        EXPECT_EQ(pjmedia_aud_stream_get_cap(stream, cap, &value), PJMEDIA_EAUD_INVCAP);
        EXPECT_EQ(pjmedia_aud_stream_set_cap(stream, cap, nullptr), PJ_EINVAL);
        EXPECT_EQ(pjmedia_aud_stream_get_cap(stream, cap, nullptr), PJ_EINVAL);
    }
}

}  // namespace
