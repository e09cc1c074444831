// The OpenSL ES back-end and its threads. These run without a JVM, and so under TSan too.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_player.h"
#include "audio/audio_recorder.h"
#include "host/phone_audio/phone_audio.h"
#include "tests/support/eventually.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sdk_level.h"

namespace {

using namespace std::chrono_literals;
using namespace tl_audio;
using test::eventually;

int32_t leave_as_it_is(int16_t*, int32_t count) {
    return count;
}

bool library_is_loaded() {
    void* handle = dlopen("libOpenSLES.so", RTLD_LAZY | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

auto count_of(const std::string& call) {
    return std::ranges::count(phone::calls(), call);
}

TEST(OpenSlesEngine, LivesFromItsFirstHolderToItsLast) {
    std::optional<OpenSlesPlayer> first(std::in_place, leave_as_it_is, 16000);
    std::optional<OpenSlesPlayer> second(std::in_place, leave_as_it_is, 48000);
    ASSERT_TRUE(first->Init() && second->Init());
    EXPECT_EQ(count_of("slCreateEngine"), 1);

    first.reset();
    EXPECT_EQ(count_of("Engine.Destroy"), 0);
    EXPECT_TRUE(library_is_loaded());
    second.reset();
    EXPECT_EQ(count_of("Engine.Destroy"), 1);
    EXPECT_FALSE(library_is_loaded());
}

TEST(OpenSlesEngine, LetsGoOfALibraryThatLacksASymbol) {
    void* incomplete =
        dlopen(TALVORYN_BUILD_FOLDER "/tests/lib/libincomplete_opensles.so", RTLD_LAZY);
    ASSERT_NE(incomplete, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(OpenSlesPlayer(leave_as_it_is, 16000).Init());
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::ContainsRegex("error finding slCreateEngine: .*undefined symbol"));

    dlclose(incomplete);
    EXPECT_TRUE(OpenSlesPlayer(leave_as_it_is, 16000).Init());
}

// All other tests rely on the stand-in to notice misuse.
TEST(StandInOpenSles, RefusesEmptyBuffersAFullQueueAndCallsInTheWrongState) {
    SLEngineItf engine = AcquireOpenSlesEngine();
    ASSERT_NE(engine, nullptr);
    SLDataLocator_IODevice microphone{SL_DATALOCATOR_IODEVICE, SL_IODEVICE_AUDIOINPUT,
                                      SL_DEFAULTDEVICEID_AUDIOINPUT};
    SLDataLocator_AndroidSimpleBufferQueue one_buffer{SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE, 1};
    SLDataFormat_PCM format = pcm_format(16000);
    SLDataSource source{&microphone};
    SLDataSink sink{&one_buffer, &format};
    const SLInterfaceID id = opensles_ids().buffer_queue;
    OpenSlesObject recorder;
    ASSERT_EQ((*engine)->CreateAudioRecorder(engine, recorder.receive(), &source, &sink, 1, &id,
                                             &SL_BOOLEAN_TRUE),
              SL_RESULT_SUCCESS);

    SLAndroidSimpleBufferQueueItf queue = nullptr;
    EXPECT_EQ(recorder.get_interface(id, queue), SL_RESULT_PRECONDITIONS_VIOLATED);
    EXPECT_EQ(recorder.realize(), SL_RESULT_SUCCESS);
    EXPECT_EQ(recorder.realize(), SL_RESULT_PRECONDITIONS_VIOLATED);
    ASSERT_EQ(recorder.get_interface(id, queue), SL_RESULT_SUCCESS);
    int16_t sample = 0;
    EXPECT_EQ(enqueue(queue, &sample, 0), SL_RESULT_PARAMETER_INVALID);
    EXPECT_EQ(enqueue(queue, &sample, 1), SL_RESULT_SUCCESS);
    EXPECT_EQ(enqueue(queue, &sample, 1), SL_RESULT_BUFFER_INSUFFICIENT);
    recorder.reset();
    ReleaseOpenSlesEngine();
}

TEST(OpenSlesEngine, ServesOwnersOnSeveralThreads) {
    const auto come_and_go = [] {
        for (int round = 0; round < 50; ++round) {
            EXPECT_TRUE(OpenSlesPlayer(leave_as_it_is, 16000).Init());
        }
    };
    std::thread other(come_and_go);
    come_and_go();
    other.join();
    EXPECT_EQ(count_of("slCreateEngine"), count_of("Engine.Destroy"));
}

// Stops a player or a recorder while its callback is slowly at work.
template <typename Owner>
void expect_stop_to_wait(auto... arguments) {
    test::pretend_sdk_level(19);
    std::atomic<int> entered = 0;
    int finished = 0;  // a race on it is the fault
    Owner owner(
        [&](int16_t*, int32_t count) {
            ++entered;
            std::this_thread::sleep_for(50ms);
            ++finished;
            return count;
        },
        arguments...);
    ASSERT_TRUE(owner.init());

    for (int round = 0; round < 3; ++round) {
        const int before = entered;
        ASSERT_TRUE(owner.start());
        ASSERT_TRUE(eventually([&] { return entered > before; }));
        ASSERT_TRUE(owner.stop());
        const int at_the_stop = finished;
        std::this_thread::sleep_for(60ms);
        EXPECT_EQ(entered, at_the_stop);
    }
}

TEST(OpenSlesStop, WaitsForThePlayCallback) {
    expect_stop_to_wait<AudioPlayer>(48000);
}

TEST(OpenSlesStop, WaitsForTheRecordCallback) {
    expect_stop_to_wait<AudioRecorder>();
}

TEST(OpenSlesStop, FromTheCallbackMayRaceWithTheOwners) {
    test::pretend_sdk_level(19);
    std::atomic<int> stops = 0;
    std::optional<AudioPlayer> player;
    player.emplace(
        [&](int16_t*, int32_t) {
            stops += player->stop();
            return 0;
        },
        48000);
    ASSERT_TRUE(player->init());

    for (int round = 1; round <= 300; ++round) {
        ASSERT_TRUE(player->start());
        std::this_thread::sleep_for(round * 1us);
        stops += player->stop();
        ASSERT_TRUE(eventually([&] { return stops == round; }));
    }
}

// The samples of a 16-bit mono WAV file as the stand-in speaker writes it.
std::vector<int16_t> samples_of_wav(const std::string& file) {
    const size_t data = file.find("data") + 8;
    std::vector<int16_t> samples((file.size() - data) / sizeof(int16_t));
    std::memcpy(samples.data(), file.data() + data, samples.size() * sizeof(int16_t));
    return samples;
}

// Each run ends after an odd number of buffers, so every other run starts with the second buffer
// as the one that the next completion refers to. No sample may be played twice.
TEST(OpenSlesPlayer, RestartsWithoutWritingToAQueuedBuffer) {
    test::pretend_sdk_level(19);
    const test::ScratchFolder folder;
    const std::string heard = folder / "heard.wav";
    phone::record_speaker(heard, 16000);

    int16_t next_sample = 1;
    std::atomic<int> calls = 0;
    std::atomic<bool> stopping = false;
    AudioPlayer player(
        [&](int16_t* samples, int32_t count) {
            for (int32_t i = 0; i < count; ++i) samples[i] = next_sample++;
            // Holds the third completion until the stop has closed the way for the fourth.
            if (++calls == 3) {
                while (!stopping) std::this_thread::sleep_for(1ms);
                std::this_thread::sleep_for(20ms);
            }
            return count;
        },
        16000);
    ASSERT_TRUE(player.init());
    std::vector<int16_t> firsts;  // of each run, which a restart that reused a buffer played twice
    for (int run = 0; run < 3; ++run) {
        firsts.push_back(next_sample);
        calls = 0;
        stopping = false;
        ASSERT_TRUE(player.start());
        ASSERT_TRUE(eventually([&] { return calls == 3; }));
        stopping = true;
        ASSERT_TRUE(player.stop());
        // The speaker takes down a whole buffer at its start, so runs that overlap would mix.
        ASSERT_TRUE(eventually([] {
            return phone::Clock::now() > *phone::speaker_start() + phone::speaker_progress();
        }));
    }
    phone::finish_speaker();

    const auto samples = samples_of_wav(test::read_file(heard));
    const auto heard_twice = std::ranges::adjacent_find(
        samples, [](int16_t before, int16_t after) { return after != 0 && after == before; });
    EXPECT_TRUE(heard_twice == samples.end()) << "sample " << *heard_twice << " was played twice";
    // What a stop cuts off depends on the machine's pace, but each run's start is heard.
    for (const int16_t first : firsts) {
        EXPECT_NE(std::ranges::find(samples, first), samples.end()) << "sample " << first;
    }
}

TEST(AudioRecorder, IsOfNoUseUntilAnInitHasSucceeded) {
    test::pretend_sdk_level(19);
    AudioRecorder recorder([](int16_t*, int32_t) {});
    phone::force("Recorder.Realize", SL_RESULT_RESOURCE_ERROR);
    EXPECT_FALSE(recorder.init());
    EXPECT_EQ(recorder.sample_rate(), -1);
    EXPECT_EQ(recorder.channel_count(), -1);
    EXPECT_FALSE(recorder.start());
    EXPECT_FALSE(recorder.running());

    phone::reset();
    phone::force("Recorder.Enqueue", SL_RESULT_BUFFER_INSUFFICIENT);  // a full queue is no failure
    EXPECT_TRUE(recorder.init());
    EXPECT_TRUE(recorder.init());
    EXPECT_EQ(count_of("Recorder.Realize"), 1);
    EXPECT_EQ(recorder.sample_rate(), 16000);
    EXPECT_EQ(recorder.channel_count(), 1);
}

}  // namespace
