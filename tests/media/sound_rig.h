/*
 * Sets up the audio subsystem on a test device and fills in default parameters, which a test may
 * alter before it opens the port. Closing happens in the destructor, which also checks that the
 * stream and its pools are gone.
 */
#pragma once

#include <gmock/gmock.h>

#include "media/sound_port.h"
#include "tests/support/audio_device.h"
#include "tests/support/captured_log.h"
#include "tests/support/media_port.h"

/// A sound port on the test device, with a media port for the far end.
struct SoundRig {
    explicit SoundRig(unsigned rate = 16000, unsigned device_caps = 0,
                      test::AudioDevice::Pace pace = test::AudioDevice::Pace::stepped)
        : far_end(rate), device(pace, device_caps) {
        pjmedia_aud_subsys_init(&pool.factory);
        pjmedia_snd_port_param_default(&param);
        pjmedia_aud_dev_default_param(PJMEDIA_AUD_DEFAULT_CAPTURE_DEV, &param.base);
        param.base.clock_rate = rate;
        // Frames of 20 ms: 320 samples at 16000 Hz, 160 at 8000.
        param.base.samples_per_frame = rate / 50;
    }

    ~SoundRig() {
        // Still null if no port was opened.
        pjmedia_snd_port_destroy(snd_port);
        pjmedia_aud_subsys_shutdown();
        EXPECT_FALSE(device.state().open);
        // The one pool left is the rig's own; a higher count means something was not released.
        EXPECT_EQ(pool.factory.pools_in_use, 1U);
    }

    pj_status_t open() { return pjmedia_snd_port_create2(pool, &param, &snd_port); }

    /// A tail of 0 is not asked for.
    pj_status_t open_with_echo(uint64_t ec_options, unsigned tail_ms = 0) {
        param.ec_options = ec_options;
        param.base.flags = PJMEDIA_AUD_DEV_CAP_EC;
        if (tail_ms != 0) param.base.flags |= PJMEDIA_AUD_DEV_CAP_EC_TAIL;
        param.base.ec_tail_ms = tail_ms;
        return open();
    }

    void connect() { EXPECT_EQ(pjmedia_snd_port_connect(snd_port, &far_end), PJ_SUCCESS); }

    test::CapturedLog log{5};
    test::Pool pool;
    test::MediaPort far_end;
    test::AudioDevice device;
    pjmedia_snd_port_param param;
    pjmedia_snd_port* snd_port = nullptr;
};
