// The OpenSL ES back-end and its threads. These run without a JVM, and so under TSan too.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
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

// The owner's samples count up from 1, and are never 0, which the player's own silence is.
class CountingPlayer {
public:
    CountingPlayer() { EXPECT_TRUE(player_.init()); }

    AudioPlayer& player() { return player_; }
    int calls() const { return calls_; }
    int16_t next_sample() const { return next_sample_; }

private:
    std::atomic<int> calls_ = 0;
    std::atomic<int16_t> next_sample_ = 1;
    AudioPlayer player_{[this](int16_t* samples, int32_t count) {
                            for (int32_t i = 0; i < count; ++i) samples[i] = next_sample_++;
                            ++calls_;
                            return count;
                        },
                        16000};
};

std::vector<int16_t> without_silence(std::vector<int16_t> samples) {
    std::erase(samples, int16_t{0});
    return samples;
}

// A completion that the platform took up just before a stop comes after the next start. It must
// neither be handed a buffer of the new run nor take a turn in its queue.
TEST(OpenSlesPlayer, LetsACompletionOfAnEarlierRunDoNothing) {
    test::pretend_sdk_level(19);
    const test::ScratchFolder folder;
    const std::string heard = folder / "heard.wav";
    phone::record_speaker(heard, 16000);
    CountingPlayer counting;
    AudioPlayer& player = counting.player();

    ASSERT_TRUE(player.start());
    ASSERT_TRUE(eventually([&] { return counting.calls() >= 3; }));
    phone::force("Player.Completion", SL_RESULT_SUCCESS);
    ASSERT_TRUE(eventually([] { return count_of("Player.Completion held") == 1; }));
    ASSERT_TRUE(player.stop());  // what was queued behind the held completion is not heard

    const int16_t first_of_the_run = counting.next_sample();
    ASSERT_TRUE(player.start());
    phone::force("Player.Completion", std::nullopt);
    const int calls = counting.calls();
    ASSERT_TRUE(eventually([&] { return counting.calls() >= calls + 5; }));
    ASSERT_TRUE(player.stop());
    phone::finish_speaker();

    const auto samples = without_silence(samples_of_wav(test::read_file(heard)));
    const auto run = std::ranges::find(samples, first_of_the_run);
    ASSERT_NE(run, samples.end()) << "the run's first sample";
    std::vector<int16_t> expected(counting.next_sample() - first_of_the_run);
    std::iota(expected.begin(), expected.end(), first_of_the_run);
    EXPECT_TRUE(std::equal(run, samples.end(), expected.begin(), expected.end()))
        << "heard " << samples.end() - run << " of the " << expected.size() << " samples played";
}

// A 16-bit mono WAV file of 16 kHz, as the stand-in microphone plays it.
void write_wav(const std::string& path, const std::vector<int16_t>& samples) {
    const auto bytes = static_cast<uint32_t>(samples.size() * sizeof(int16_t));
    const auto u32 = [](uint32_t value) { return std::string(reinterpret_cast<char*>(&value), 4); };
    const auto u16 = [](uint16_t value) { return std::string(reinterpret_cast<char*>(&value), 2); };
    std::string file = "RIFF" + u32(36 + bytes) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
                       u32(16000) + u32(32000) + u16(2) + u16(16) + "data" + u32(bytes);
    file.append(reinterpret_cast<const char*>(samples.data()), bytes);
    test::write_file(path, file);
}

// The microphone hears a ramp, so each sample tells where in its sound it was spoken.
TEST(AudioRecorder, BeginsEachRunAfreshAndInTimeAfterOneThatLostABuffer) {
    test::pretend_sdk_level(19);
    constexpr int kRate = 16000;
    constexpr int kRamp = 30000;
    const test::ScratchFolder folder;
    std::vector<int16_t> ramp(kRamp);
    std::iota(ramp.begin(), ramp.end(), int16_t{1});
    write_wav(folder / "ramp.wav", ramp);
    phone::play_into_microphone(folder / "ramp.wav", true);

    // For each run: whether every buffer went on from the one before it, and ended with the last
    // sample that the microphone had heard when it was handed over.
    std::atomic<int> buffers = 0;
    std::atomic<bool> whole = true;
    int16_t last = 0;
    AudioRecorder recorder([&](int16_t* samples, int32_t count) {
        const int64_t spoken = std::llround(phone::microphone_progress().count() * kRate);
        const auto drift = (samples[count - 1] - 1 - (spoken - 1) % kRamp + kRamp) % kRamp;
        bool in_order = drift <= 1 || drift >= kRamp - 1;
        for (int32_t i = 0; i < count; ++i) {
            in_order &= last == 0 || samples[i] == last % kRamp + 1;
            last = samples[i];
        }
        whole = whole && in_order;
        ++buffers;
    });
    ASSERT_TRUE(recorder.init());

    for (int run = 1; run <= 3; ++run) {
        last = 0;
        whole = true;
        ASSERT_TRUE(recorder.start());
        ASSERT_TRUE(eventually([&] { return buffers >= 3; }));
        if (run == 1) {
            phone::force("Recorder.Enqueue", SL_RESULT_RESOURCE_ERROR);
            const int before = buffers;
            ASSERT_TRUE(eventually([&] { return buffers > before; }));
            phone::force("Recorder.Enqueue", std::nullopt);
        }
        const int before = buffers;
        ASSERT_TRUE(eventually([&] { return buffers >= before + 5; }));
        ASSERT_TRUE(recorder.stop());
        EXPECT_EQ(recorder.run_was_whole(), run > 1) << "run " << run;
        if (run > 1) {
            EXPECT_TRUE(whole) << "run " << run;
        }
        buffers = 0;
    }
}

// The microphone has filled the first buffer, and its completion is still on its way when the
// owner stops, as after a stop 25 ms after the start on a busy phone: it reaches the owner all the
// same, before the stop returns.
TEST(AudioRecorder, HandsOverABufferThatWasFilledBeforeTheStop) {
    test::pretend_sdk_level(19);
    const test::ScratchFolder folder;
    std::vector<int16_t> ramp(1000);
    std::iota(ramp.begin(), ramp.end(), int16_t{1});
    write_wav(folder / "ramp.wav", ramp);
    phone::play_into_microphone(folder / "ramp.wav");

    std::vector<int16_t> captured;
    AudioRecorder recorder([&](int16_t* samples, int32_t count) {
        captured.insert(captured.end(), samples, samples + count);
    });
    ASSERT_TRUE(recorder.init());
    const auto held = count_of("Recorder.Completion held");
    const auto stops = count_of("Recorder.SetRecordState stopped");
    phone::force("Recorder.Completion", SL_RESULT_SUCCESS);
    ASSERT_TRUE(recorder.start());
    ASSERT_TRUE(eventually([&] { return count_of("Recorder.Completion held") > held; }));
    std::thread platform([&] {
        // The completion comes once the platform has been told to stop.
        EXPECT_TRUE(
            eventually([&] { return count_of("Recorder.SetRecordState stopped") > stops; }));
        phone::force("Recorder.Completion", std::nullopt);
    });
    EXPECT_TRUE(recorder.stop());
    platform.join();

    std::vector<int16_t> first_buffer(ramp.begin(), ramp.begin() + 320);
    EXPECT_EQ(captured, first_buffer);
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
