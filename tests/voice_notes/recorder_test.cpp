#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>

#include "tests/support/allocation_counter.h"
#include "tests/support/scratch_folder.h"
#include "tests/voice_notes/by_hand.h"
#include "tests/voice_notes/ogg_pages.h"

namespace {

using namespace std::string_literals;
using namespace test;

constexpr int kFirstPage = 2;
constexpr int kLastPage = 4;
constexpr int kPlayedRate = 48000;

// As other apps hear the note: decoded by another program, without dither.
Samples decoded_elsewhere(const std::string& note) {
    const std::string wav = note + ".wav";
    const char* arguments[] = {"opusdec", "--quiet",    "--no-dither", "--rate",
                               "48000",   note.c_str(), wav.c_str(),   nullptr};
    pid_t child = 0;
    EXPECT_EQ(posix_spawnp(&child, arguments[0], nullptr, nullptr,
                           const_cast<char* const*>(arguments), environ),
              0);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "opusdec " << note;
    // 16-bit mono at 48 kHz, as asked for: only the samples matter.
    const std::string file = read_file(wav);
    const size_t data = file.find("data", 12);
    if (data == std::string::npos) return {};
    Samples samples((file.size() - data - 8) / sizeof(int16_t));
    std::memcpy(samples.data(), file.data() + data + 8, samples.size() * sizeof(int16_t));
    return samples;
}

// As our player hears the note, to its end.
Samples played(const std::string& note) {
    OpusPlayer player(note);
    EXPECT_TRUE(player.prepare() && player.start());
    Samples played;
    Samples buffer(kPlayedFrame);
    while (player.onAudioFrame(buffer.data(), kPlayedFrame) != 0) {
        // The last buffer is padded with silence beyond the position.
        const size_t heard = player.getCurrentPosition() - played.size();
        played.insert(played.end(), buffer.begin(), buffer.begin() + heard);
    }
    return played;
}

// While it lives, no file can grow past the size.
class FullDisk {
public:
    explicit FullDisk(size_t size) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &before_);
        const rlimit limit{size, before_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FullDisk() { setrlimit(RLIMIT_FSIZE, &before_); }

private:
    rlimit before_{};
};

class Recorder : public testing::Test {
protected:
    void SetUp() override {
        take_over_the_callbacks();
        ASSERT_TRUE(recorder.prepare());
    }

    bool record(SampleView samples) {
        EXPECT_TRUE(recorder.start());
        feed(recorder, samples);
        return recorder.stop();
    }

    ScratchFolder folder;
    const std::string path = folder / "note.opus";
    OpusRecorder recorder{path};
};

TEST_F(Recorder, WritesTheFormatThatOtherAppsRead) {
    ASSERT_TRUE(record(speech(16000, 0.3)));

    const auto pages = pages_of(read_file(path));
    ASSERT_EQ(pages.size(), 3U);
    EXPECT_EQ(pages[0].body(), "OpusHead\1\1\x38\1\x80\x3e\0\0\0\0\0"s);
    EXPECT_EQ(pages[1].body(), "OpusTags\x08\0\0\0Talvoryn\0\0\0\0"s);
    const auto summary = [&](size_t i) {
        return std::tuple(pages[i].flags(), pages[i].granule_position(), pages[i].segments(),
                          pages[i].serial_number());
    };
    EXPECT_EQ(summary(0), std::tuple(kFirstPage, 0, 1U, 0U));
    EXPECT_EQ(summary(1), std::tuple(0, 0, 1U, 0U));
    // 15 packets of speech, then one that pushes the end of it out of the encoder.
    EXPECT_EQ(summary(2), std::tuple(kLastPage, 312 + 15 * 960, 16U, 0U));
}

TEST_F(Recorder, WritesPagesAsTheyFillAndAllocatesNothing) {
    const Samples spoken = speech(16000, 6);
    ASSERT_TRUE(recorder.start());
    const AllocationCounter allocations;
    feed(recorder, spoken);
    EXPECT_EQ(allocations.on_this_thread(), 0U);
    EXPECT_GT(pages_of(read_file(path)).size(), 3U);
    ASSERT_TRUE(recorder.stop());

    const auto pages = pages_of(read_file(path));
    int64_t packets = 0;
    for (size_t i = 2; i < pages.size(); ++i) {
        packets += pages[i].segments();
        const bool is_last = i + 1 == pages.size();
        // Counted from the stream's start; the last says where the speech ends.
        EXPECT_EQ(pages[i].granule_position(), is_last ? 312 + 300 * 960 : packets * 960);
        EXPECT_EQ(pages[i].flags(), is_last ? kLastPage : 0);
        // What a killed app loses is in the last page, and that is short.
        EXPECT_LE(pages[i].segments() * kPlayedFrame, kPlayedRate / 2) << "page " << i;
    }
    EXPECT_EQ(packets, 301);
}

TEST_F(Recorder, StartsEachNoteAfreshAndLetsNothingDisturbOne) {
    const Samples spoken = speech(16000, 1);
    EXPECT_FALSE(recorder.stop());
    ASSERT_TRUE(record(spoken));
    const std::string first = read_file(path);

    // Stopped before its first frame: no note, which the two header pages alone would not be.
    EXPECT_FALSE(record({}));
    EXPECT_EQ(pages_of(read_file(path)).size(), 2U);

    ASSERT_TRUE(recorder.start());
    feed(recorder, SampleView(spoken).first(8000));
    EXPECT_FALSE(recorder.start());
    EXPECT_TRUE(recorder.prepare());
    feed(recorder, SampleView(spoken).subspan(8000));
    ASSERT_TRUE(recorder.stop());
    EXPECT_EQ(read_file(path), first);
}

// A start that the microphone failed has begun what only a stop ends, and a second start says so.
TEST_F(Recorder, SaysWhyItRefusesToStartAgainBeforeAStop) {
    phone::force("Recorder.SetRecordState", SL_RESULT_RESOURCE_ERROR);
    EXPECT_FALSE(recorder.start());
    phone::force("Recorder.SetRecordState", std::nullopt);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(recorder.start());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("attempted to start already running OpusRecorder"), log.npos) << log;

    EXPECT_FALSE(recorder.stop());
    EXPECT_TRUE(record(speech(16000, 0.1)));
}

TEST_F(Recorder, FinishesItsNoteWhenFreedWhileRunning) {
    {
        OpusRecorder freed(path);
        ASSERT_TRUE(freed.prepare() && freed.start());
        feed(freed, speech(16000, 0.1));
    }
    EXPECT_EQ(pages_of(read_file(path)).back().flags(), kLastPage);
}

TEST_F(Recorder, ReportsANoteThatAFullDiskCutOffAndKeepsWhatWasWritten) {
    const Samples spoken = speech(16000, 4);
    ASSERT_TRUE(record(spoken));
    const std::string whole = read_file(path);

    // In the header of the first audio page, in a later page, and in the page that `stop` writes.
    for (const size_t room : {size_t{110}, size_t{5000}, whole.size() - 1}) {
        {
            const FullDisk disk(room);
            EXPECT_FALSE(record(spoken));
        }
        EXPECT_EQ(read_file(path), whole.substr(0, room));
    }
    for (const size_t room : {0, 30, 50, 80}) {
        const FullDisk disk(room);
        EXPECT_FALSE(recorder.start());
    }
    EXPECT_TRUE(record(spoken));
    EXPECT_EQ(read_file(path), whole);
}

TEST_F(Recorder, ReportsAFrameThatCouldNotBeEncoded) {
    const Samples spoken = speech(16000, 3);
    ASSERT_TRUE(recorder.start());
    recorder.onAudioFrame(spoken.data(), 7);
    feed(recorder, spoken);
    EXPECT_FALSE(recorder.stop());
    EXPECT_EQ(pages_of(read_file(path)).size(), 2U);
}

double correlation(SampleView a, SampleView b) {
    double ab = 0;
    double aa = 0;
    double bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double x = a[i];
        const double y = b[i];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return ab / std::sqrt(aa * bb + 1);
}

// A note plays as long as what was captured, whatever the rate, and ends with its last sample: the
// encoder's look-ahead (6.5 ms) does not go missing at the end.
TEST(RecordedNote, PlaysEveryCapturedFrameToItsLastSample) {
    take_over_the_callbacks();
    const ScratchFolder folder;
    const std::string path = folder / "note.opus";
    struct Case {
        int32_t rate;
        int frames;
    };
    // After 20 frames a page closes, and the end comes on a page of its own.
    for (const auto [rate, frames] :
         {Case{8000, 37}, Case{16000, 20}, Case{16000, 50}, Case{48000, 41}}) {
        SCOPED_TRACE(testing::Message() << frames << " frames at " << rate << " Hz");
        const int32_t frame = rate / 50;
        const Samples captured = sine(440, rate, frames / 50.0);
        OpusRecorder recorder(path, rate);
        ASSERT_TRUE(recorder.prepare() && recorder.start());
        for (int i = 0; i < frames; ++i) recorder.onAudioFrame(&captured[i * frame], frame);
        ASSERT_TRUE(recorder.stop());
        EXPECT_EQ(pages_of(read_file(path)).back().granule_position(), 312 + frames * 960);

        // The tone as it was spoken, at the rate at which it is heard.
        const Samples spoken = sine(440, kPlayedRate, frames / 50.0);
        const size_t look_ahead = 312;
        for (const Samples& heard : {decoded_elsewhere(path), played(path)}) {
            ASSERT_EQ(heard.size(), frames * size_t{960});
            EXPECT_GT(correlation(SampleView(heard).last(look_ahead),
                                  SampleView(spoken).last(look_ahead)),
                      0.9);
        }
    }
}

// An app may be killed at any moment while it records. This one had been given 1.5 s of speech.
TEST(KilledRecorder, LeavesANoteThatPlaysAllButItsLastHalfSecond) {
    const ScratchFolder folder;
    const std::string killed = folder / "killed.opus";
    const Samples spoken = speech(16000, 1.5);
    int fed[2];
    ASSERT_EQ(pipe(fed), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        take_over_the_callbacks();
        OpusRecorder recorder(killed);
        if (!recorder.prepare() || !recorder.start()) _exit(1);
        feed(recorder, spoken);
        const char done = 1;
        if (write(fed[1], &done, 1) != 1) _exit(1);
        while (true) pause();
    }
    close(fed[1]);
    char done = 0;
    const bool all_fed = read(fed[0], &done, 1) == 1;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(fed[0]);
    ASSERT_TRUE(all_fed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // The same speech recorded to its end: what the killed note holds is the start of it.
    take_over_the_callbacks();
    const std::string whole = folder / "whole.opus";
    OpusRecorder recorder(whole);
    ASSERT_TRUE(recorder.prepare() && recorder.start());
    feed(recorder, spoken);
    ASSERT_TRUE(recorder.stop());
    EXPECT_TRUE(read_file(whole).starts_with(read_file(killed)));

    const Samples heard = decoded_elsewhere(killed);
    EXPECT_GE(heard.size(), 1U * kPlayedRate);
    const Samples heard_whole = decoded_elsewhere(whole);
    EXPECT_TRUE(std::ranges::equal(heard, SampleView(heard_whole).first(heard.size())));
    EXPECT_GE(played(killed).size(), 1U * kPlayedRate);
}

}  // namespace
