/*
 * Checks a media endpoint through the things that hang on its lifetime: the codec manager, the
 * exit hooks, the audio device registry and the status texts. Two fake codec factories share one
 * table of operations and differ only in the codec their factory data points to, so the payload
 * type in an answer tells which factory gave it. SetUp creates a fresh endpoint for each test, and
 * TearDown destroys it unless the test has already done so.
 */
#include "framework/media/endpoint.h"

#include <gmock/gmock.h>

#include <string>

#include "framework/media/errors.h"
#include "tests/support/audio_device.h"

namespace {

// A global because the factory's destroy operation is a lambda without captures and gets no
// argument to find the fixture by. SetUp clears it, since it outlives each test.
std::vector<std::string> endings;

const pjmedia_codec_info& listed_by(const pjmedia_codec_factory* factory) {
    return *static_cast<const pjmedia_codec_info*>(factory->factory_data);
}

/// Lists the codec in its factory data, but takes on any audio codec.
constexpr pjmedia_codec_factory_op kFactoryOp{
    .test_alloc =
        [](pjmedia_codec_factory*, const pjmedia_codec_info* info) {
            // Judging by the type alone makes both factories accept the same request, so only
            // their order decides who answers.
            return info->type == PJMEDIA_TYPE_AUDIO ? PJ_SUCCESS : PJMEDIA_CODEC_EUNSUP;
        },
    .default_attr =
        [](pjmedia_codec_factory* factory, const pjmedia_codec_info*, pjmedia_codec_param* param) {
            param->info.pt = listed_by(factory).pt;
            return PJ_SUCCESS;
        },
    .enum_info =
        [](pjmedia_codec_factory* factory, unsigned* count, pjmedia_codec_info* codecs) {
            *count = 1;
            codecs[0] = listed_by(factory);
            return PJ_SUCCESS;
        },
    .destroy =
        [] {
            endings.emplace_back("factory");
            return PJ_SUCCESS;
        },
};

class Endpoint : public testing::Test {
protected:
    void SetUp() override {
        endings.clear();
        ASSERT_EQ(pjmedia_endpt_create(&pool_factory, &endpt), PJ_SUCCESS);
        mgr = pjmedia_endpt_get_codec_mgr(endpt);
    }
    void TearDown() override { destroy(); }
    // The exchange leaves null behind, so a test may call this itself and TearDown will not
    // destroy the same endpoint twice.
    void destroy() { pjmedia_endpt_destroy(std::exchange(endpt, nullptr)); }

    /// The payload type of the factory that answers, or the failure.
    int who_makes(pjmedia_type type) {
        const pjmedia_codec_info info{type};
        pjmedia_codec_param param{};
        const pj_status_t status = pjmedia_codec_mgr_get_default_param(mgr, &info, &param);
        // Payload types and failures share one int, which works because the two codecs use 1 and
        // 2, values that the expected failures do not take.
        return status == PJ_SUCCESS ? param.info.pt : status;
    }

    pjmedia_codec_info first_codec{PJMEDIA_TYPE_AUDIO, 1, "first"};
    pjmedia_codec_info second_codec{PJMEDIA_TYPE_AUDIO, 2, "second"};
    // The factories point at the codecs above and the manager gets pointers to the factories. As
    // members of the fixture they outlive TearDown, where the endpoint still calls their destroy
    // operation.
    pjmedia_codec_factory first{&first_codec, &kFactoryOp};
    pjmedia_codec_factory second{&second_codec, &kFactoryOp};
    pj_pool_factory pool_factory;
    pjmedia_endpt* endpt = nullptr;
    pjmedia_codec_mgr* mgr = nullptr;
};

TEST_F(Endpoint, AsksCodecFactoriesInOrderOfPriority) {
    ASSERT_EQ(pjmedia_codec_mgr_register_factory(mgr, &first), PJ_SUCCESS);
    ASSERT_EQ(pjmedia_codec_mgr_register_factory(mgr, &second), PJ_SUCCESS);
    EXPECT_EQ(pjmedia_codec_mgr_register_factory(mgr, &first), PJ_EEXISTS);
    EXPECT_EQ(who_makes(PJMEDIA_TYPE_AUDIO), 1);
    // Both factories turn down a type that is not audio, so the manager runs out of candidates.
    EXPECT_EQ(who_makes(PJMEDIA_TYPE_NONE), PJMEDIA_CODEC_EUNSUP);

    // Part of a name is not enough to match, while upper and lower case make no difference. The
    // raised priority then puts the second factory ahead of the one registered before it.
    EXPECT_EQ(pjmedia_codec_mgr_set_codec_priority(mgr, "sec", 131), PJ_ENOTFOUND);
    EXPECT_EQ(pjmedia_codec_mgr_set_codec_priority(mgr, "SECOND", 131), PJ_SUCCESS);
    EXPECT_EQ(who_makes(PJMEDIA_TYPE_AUDIO), 2);

    EXPECT_EQ(pjmedia_codec_mgr_unregister_factory(mgr, &second), PJ_SUCCESS);
    EXPECT_EQ(who_makes(PJMEDIA_TYPE_AUDIO), 1);
}

TEST_F(Endpoint, EndsItsFactoriesAndThenRunsItsExitHooks) {
    pjmedia_endpt_atexit(endpt, [](pjmedia_endpt*) { endings.emplace_back("hook"); });
    pjmedia_codec_mgr_register_factory(mgr, &first);
    destroy();
    EXPECT_THAT(endings, testing::ElementsAre("factory", "hook"));
}

TEST_F(Endpoint, KeepsTheDeviceRegistryRunning) {
    pjmedia_aud_dev_info info{};
    EXPECT_EQ(pjmedia_aud_dev_get_info(0, &info), PJMEDIA_EAUD_NODEV);

    const test::AudioDevice device;
    EXPECT_EQ(pjmedia_aud_dev_get_info(PJMEDIA_AUD_DEFAULT_CAPTURE_DEV, &info), PJ_SUCCESS);
    EXPECT_STREQ(info.name, "Test audio");
    EXPECT_EQ(pjmedia_aud_dev_get_info(1, &info), PJMEDIA_EAUD_INVDEV);
    EXPECT_EQ(pjmedia_aud_dev_get_info(-3, &info), PJMEDIA_EAUD_INVDEV);

    // The device object is still alive here, so it is the end of the endpoint that empties the
    // registry.
    destroy();
    EXPECT_EQ(pjmedia_aud_dev_get_info(0, &info), PJMEDIA_EAUD_NODEV);
}

TEST_F(Endpoint, GivesTheMediaStatusCodesTheirTexts) {
    // The callback says "seven" for 7 alone, so the last check shows that it receives the
    // library's own code and not the whole status.
    pjmedia_set_libsrtp_error_texts([](int code) { return code == 7 ? "seven" : "another"; });
    EXPECT_STREQ(StatusText(220161).c_str(), "Clock rates differ");
    EXPECT_STREQ(StatusText(420008).c_str(), "The audio device lacks that capability");
    EXPECT_STREQ(StatusText(259806).c_str(), "seven");
}

}  // namespace
