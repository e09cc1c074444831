#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "tests/support/allocation_counter.h"
#include "tests/support/scratch_folder.h"
#include "tests/voice_notes/by_hand.h"
#include "tests/voice_notes/ogg_pages.h"

namespace {

using namespace std::string_literals;
using namespace test;

constexpr int kFirstPage = 2;
constexpr int kLastPage = 4;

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
    ASSERT_TRUE(record(speech(16000, 1)));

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
    EXPECT_EQ(summary(2), std::tuple(kLastPage, 48312, 50U, 0U));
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
        EXPECT_EQ(pages[i].granule_position(), 312 + packets * 960);
        EXPECT_EQ(pages[i].flags(), i + 1 == pages.size() ? kLastPage : 0);
    }
    EXPECT_EQ(packets, 300);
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

}  // namespace
