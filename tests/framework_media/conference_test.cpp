/*
 * Drives a conference bridge by hand through its master port, in place of a sound device.
 * Capturing puts a frame in and playing takes one out, and playing is what runs a cycle, in which
 * connected ports are read, mixed and written. The master port is slot 0, and the ports under test
 * get the slots after it. Connections go one way, from source to sink, so a port that is to speak
 * and listen needs two.
 */
#include "framework/media/conference.h"

#include <gmock/gmock.h>

#include <atomic>
#include <memory>
#include <thread>

#include "framework/media/memory_capture.h"
#include "framework/media/tone_generator.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/eventually.h"
#include "tests/support/media_port.h"

namespace {

using test::MediaPort;
using test::Samples;
using test::SampleView;
using testing::Each;

class Bridge {
public:
    // A frame is 20 ms, a fiftieth of a second: 320 samples at 16000 Hz.
    explicit Bridge(unsigned rate = 16000) : frame_(rate / 50) {
        EXPECT_EQ(pjmedia_conf_create(pool, 6, rate, 1, rate / 50, 16,
                                      PJMEDIA_CONF_NO_DEVICE | PJMEDIA_CONF_USE_LINEAR, &conf),
                  PJ_SUCCESS);
    }
    ~Bridge() { pjmedia_conf_destroy(conf); }

    int add(pjmedia_port& port) const {
        int slot = -1;
        EXPECT_EQ(pjmedia_conf_add_port(conf, &port, "test", &slot), PJ_SUCCESS);
        return slot;
    }

    void connect(int source, int sink) const {
        EXPECT_EQ(pjmedia_conf_connect_port(conf, source, sink), PJ_SUCCESS);
    }

    void capture(std::span<int16_t> samples) const {
        pjmedia_frame frame = pjmedia_audio_frame(samples);
        pjmedia_port_put_frame(pjmedia_conf_get_master_port(conf), &frame);
    }

    /// Runs a cycle.
    const Samples& play() {
        // The returned reference is to the same buffer each time, so its samples last only until
        // the next call.
        played_audio = pjmedia_port_read_audio(pjmedia_conf_get_master_port(conf), frame_, 0);
        return frame_;
    }

    test::Pool pool;
    pjmedia_conf* conf = nullptr;
    bool played_audio = false;

private:
    Samples frame_;
};

TEST(Conference, EachPortHearsTheSaturatedSumOfItsSources) {
    MediaPort loud{16000, Samples(3200, 30000)};
    MediaPort also_loud{16000, Samples(3200, 20000)};
    MediaPort opposed{16000, Samples(3200, -25000)};
    Bridge bridge;
    const int slots[] = {bridge.add(loud), bridge.add(also_loud), bridge.add(opposed)};

    bridge.play();
    EXPECT_FALSE(bridge.played_audio);
    // A source without listeners is not even read, while a port without sources is still given a
    // frame, an empty one.
    EXPECT_EQ(loud.said, 0U) << "nobody listens";
    EXPECT_EQ(loud.empty_frames_heard, 1U);

    bridge.connect(slots[0], 0);
    bridge.connect(slots[1], 0);
    // Connecting twice must count once, which the sum of 25000 further down shows; counted twice,
    // this source would push it to the limit.
    bridge.connect(slots[1], 0);
    EXPECT_THAT(bridge.play(), Each(32767));

    bridge.connect(slots[2], 0);
    bridge.connect(slots[2], slots[0]);
    bridge.connect(0, slots[0]);
    Samples microphone(320, -10000);
    bridge.capture(microphone);
    // 30000 + 20000 - 25000. The sum is limited only at the end: cut to 32767 before the third
    // source, it would come to 7767.
    EXPECT_THAT(bridge.play(), Each(25000));
    // The sum of -25000 and -10000 is below the range of a sample and stops at its lower limit.
    EXPECT_EQ(loud.heard, Samples(320, -32768));
    EXPECT_EQ(opposed.said, 320U) << "read once, for two listeners";

    ASSERT_EQ(pjmedia_conf_disconnect_port(bridge.conf, slots[0], 0), PJ_SUCCESS);
    EXPECT_THAT(bridge.play(), Each(-5000));
}

TEST(Conference, ASlotIsReusedWithoutItsOldConnections) {
    MediaPort port{16000, Samples(3200, 100)};
    Bridge bridge;
    // Of the six slots the master port has one, which leaves five.
    for (int expected = 1; expected < 6; ++expected) EXPECT_EQ(bridge.add(port), expected);
    int slot = -1;
    EXPECT_EQ(pjmedia_conf_add_port(bridge.conf, &port, "test", &slot), PJ_ETOOMANY);
    EXPECT_EQ(slot, -1);

    bridge.connect(2, 0);
    bridge.connect(0, 2);
    ASSERT_EQ(pjmedia_conf_remove_port(bridge.conf, 2), PJ_SUCCESS);
    // Below the range, just emptied, and one past the end.
    for (const int empty : {-1, 2, 6}) {
        EXPECT_EQ(pjmedia_conf_connect_port(bridge.conf, empty, 0), PJ_EINVAL);
        EXPECT_EQ(pjmedia_conf_disconnect_port(bridge.conf, 0, empty), PJ_EINVAL);
        EXPECT_EQ(pjmedia_conf_remove_port(bridge.conf, empty), PJ_EINVAL);
    }
    EXPECT_EQ(pjmedia_conf_remove_port(bridge.conf, 0), PJ_EINVAL);

    // The freed slot is given out again. Silence in both directions then shows that neither of its
    // old connections came back.
    EXPECT_EQ(bridge.add(port), 2);
    bridge.play();
    EXPECT_FALSE(bridge.played_audio);
    EXPECT_TRUE(port.heard.empty());
}

TEST(Conference, AToneKeepsItsPitchThroughAPortOfAnotherRateAndBack) {
    // At 11025 Hz a frame is not 20 ms, so the two sides' frames do not keep step.
    const std::pair<unsigned, unsigned> rates[] = {
        {44100, 16000}, {11025, 16000}, {8000, 48000}, {48000, 8000}};
    for (const auto& [device_rate, port_rate] : rates) {
        SCOPED_TRACE(testing::Message() << device_rate << " and " << port_rate);
        MediaPort port{port_rate};
        Bridge bridge{device_rate};
        const int slot = bridge.add(port);
        bridge.connect(0, slot);

        // Eleven seconds, a little more than the 500 frames take.
        Samples tone = test::sine(1000, device_rate, 11);
        const size_t frame = device_rate / 50;
        for (size_t i = 0; i < 500; ++i) {
            bridge.capture({&tone[i * frame], frame});
            bridge.play();
        }
        // At 44100 and 16000 Hz, 500 frames of 882 samples become 160000, give or take one 20 ms
        // frame of the port.
        EXPECT_NEAR(port.heard.size(), 500.0 * frame * port_rate / device_rate, port_rate / 50.0);

        port.to_say = port.heard;
        bridge.connect(slot, 0);
        Samples back;
        // Ten frames fewer than were recorded, so that the port doesn't run out of things to say.
        for (size_t i = 0; i < 490; ++i) std::ranges::copy(bridge.play(), back_inserter(back));
        // Leaves out the first two frames, before the sound has settled.
        const SampleView settled = SampleView{back}.subspan(2 * frame);
        EXPECT_GT(test::tone_to_noise_db(settled, 1000, device_rate), 60);
        EXPECT_NEAR(test::level_db(settled), test::level_db(tone), 0.5);
    }
}

TEST(Conference, ACycleAllocatesNothing) {
    MediaPort stream{16000, test::speech(16000, 3)};
    // Room for four seconds, though three are heard, so that the test's own port doesn't allocate
    // while allocations are counted.
    stream.heard.reserve(16000 * 4);
    Bridge bridge{44100};
    // Holds 20000 bytes and is full in the twelfth cycle of 882 samples, so the run also covers a
    // recorder that has reached its end.
    Samples recording(10000);
    pjmedia_port* recorder = nullptr;
    pjmedia_port* tones = nullptr;
    pjmedia_mem_capture_create(bridge.pool, recording.data(), 20000, 44100, 1, 882, 16, 0,
                               &recorder);
    pjmedia_tonegen_create2(bridge.pool, "tones", 44100, 1, 882, 16, PJMEDIA_TONEGEN_LOOP, &tones);
    pjmedia_tonegen_play(tones, {{{440, 480, 200, 100}}}, 0);
    const int slot = bridge.add(stream);
    bridge.connect(slot, 0);
    bridge.connect(0, slot);
    bridge.connect(slot, bridge.add(*recorder));
    bridge.connect(bridge.add(*tones), 0);
    Samples microphone = test::sine(200, 44100, 0.02);

    // Counts from here on, after everything that may allocate has been set up.
    const test::AllocationCounter allocations;
    for (int i = 0; i < 150; ++i) {
        // Every tenth cycle finds nothing captured, as when a device falls behind. The stream must
        // still hear its 320 samples in each of the 150 cycles, 48000 in all.
        if (i % 10 != 9) bridge.capture(microphone);
        bridge.play();
    }
    EXPECT_EQ(allocations.on_this_thread(), 0U);
    EXPECT_EQ(stream.heard.size(), 48000U);
}

TEST(Conference, APortMayRemoveItselfFromWithinTheCycle) {
    MediaPort port{16000, Samples(3200, 100), 80};  // called four times in each direction
    Bridge bridge;
    const int slot = bridge.add(port);
    bridge.connect(slot, 0);
    bridge.connect(0, slot);
    int calls = 0;
    // Called from within a cycle, so the removal can't wait for that cycle to end. It must still
    // cancel the calls left in it, in both directions.
    port.on_call = [&] {
        ++calls;
        pjmedia_conf_remove_port(bridge.conf, slot);
    };

    bridge.play();
    bridge.play();
    EXPECT_EQ(calls, 1);
}

TEST(Conference, PortsComeAndGoWhileAudioRuns) {
    Bridge bridge;
    // The thread is asked to stop and joined when the result goes out of scope. Both are declared
    // after the bridge and the microphone, so they end before what they use.
    const auto keep_doing = [](auto work) {
        return std::jthread{[work](const std::stop_token& stop) {
            for (; !stop.stop_requested();
                 std::this_thread::sleep_for(std::chrono::microseconds(50))) {
                work();
            }
        }};
    };
    Samples microphone(320, 100);
    const std::jthread capture = keep_doing([&] { bridge.capture(microphone); });
    const std::jthread playback = keep_doing([&] { bridge.play(); });

    for (int round = 0; round < 100; ++round) {
        // On the heap, so that a call after its removal is a use after free.
        auto port = std::make_unique<MediaPort>(round % 2 ? 16000 : 8000, Samples(3200, 100));
        std::atomic<int> calls = 0;
        port->on_call = [&] { ++calls; };
        const int slot = bridge.add(*port);
        bridge.connect(slot, 0);
        bridge.connect(0, slot);
        ASSERT_TRUE(test::eventually([&] { return calls > 4; }));
        ASSERT_EQ(pjmedia_conf_remove_port(bridge.conf, slot), PJ_SUCCESS);
        // Replacing the function is sound only if no call is running, so removal from another
        // thread must have waited for the last one.
        port->on_call = [] { ADD_FAILURE() << "called after its removal"; };
    }
}

}  // namespace
