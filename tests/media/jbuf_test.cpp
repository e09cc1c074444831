/*
 * Drives a jitter buffer on a frozen clock and checks what it hands out, what it refuses and how
 * its delay adapts. The fixture numbers the frames, and its run method alternates arrivals and
 * gets in 20 ms cycles, so a stall or a burst is just a cycle with none or many arrivals. Results
 * are read from the frames, from state snapshots and from the log. Many expectations are plain
 * bookkeeping: frames put, less frames played and frames dropped, are the frames still held.
 */
#include "media/jbuf.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "framework/base/clock.h"
#include "tests/support/captured_log.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The two differ in what matters to the buffer: the top bit of the second byte, set for speech and
// clear for a pause. The first byte is the same.
const Bytes kSpeech = {0x48, 0x80, 1};
const Bytes kPause = {0x48, 0x7F, 2};

/// Set up as a stream does it: 100 frames of 20 ms, no prefetch, shrunk by the histograms.
class JitterBuffer : public testing::Test {
public:
    void SetUp() override {
        // From here on time moves just when a test advances it, so the limits in milliseconds are
        // met exactly.
        pj_clock_freeze();
        ASSERT_EQ(pjmedia_jbuf_create(pool.get(), "jb", buffer.size(), 20, 100, &jb), PJ_SUCCESS);
        ASSERT_EQ(pjmedia_jbuf_set_adaptive(jb, 0, 1, 80), PJ_SUCCESS);
        ASSERT_EQ(pjmedia_jbuf_set_discard(jb, PJMEDIA_JB_DISCARD_PROB_HIST), PJ_SUCCESS);
    }

    bool put(int seq, const Bytes& frame = kSpeech) const {
        return pjmedia_jbuf_put_frame2(jb, frame, 0, seq);
    }

    void put_next(int count, const Bytes& frame) {
        // The assertion leaves just this function: after a refused frame the rest of the burst is
        // not put, but the test goes on.
        for (int i = 0; i < count; ++i) ASSERT_TRUE(put(next_seq++, frame));
    }

    pjmedia_jb_frame get() { return pjmedia_jbuf_get_frame2(jb, buffer); }

    /// What the next gets hand out: a frame's number, ? if missing, p for prefetch, e for empty.
    std::string take(int count) {
        std::string seen;
        for (int i = 0; i < count; ++i) {
            const pjmedia_jb_frame frame = get();
            if (i > 0) seen += ' ';
            // The literal is indexed by the frame type: 0 is a missing frame, 2 prefetch and 3
            // empty. Index 1, the blank, belongs to normal frames, which are printed by number and
            // do not get there.
            seen += frame.type == PJMEDIA_JB_NORMAL_FRAME ? std::to_string(frame.seq)
                                                          : std::string(1, "? pe"[frame.type]);
        }
        return seen;
    }

    /// Frame times in each of which `arriving` frames come and one is played.
    void run(int cycles, int arriving = 1, const Bytes& frame = kSpeech) {
        // The get falls 10 ms after the arrivals, midway to the next ones. run(10, 0) is thus a
        // stall of 200 ms, and run(1, 8) on an empty buffer leaves 8 - 1 = 7 frames.
        for (int i = 0; i < cycles; ++i) {
            put_next(arriving, frame);
            pj_clock_advance(10ms);
            get();
            pj_clock_advance(10ms);
        }
    }

    pjmedia_jb_state state() const {
        pjmedia_jb_state state{};
        EXPECT_EQ(pjmedia_jbuf_get_state(jb, &state), PJ_SUCCESS);
        return state;
    }

    test::CapturedLog log;
    pj_pool_factory factory;
    PoolPtr pool{pj_pool_create(&factory, "test", 1000, 1000)};
    std::array<uint8_t, 8> buffer{};
    pjmedia_jbuf* jb = nullptr;
    int next_seq = 1000;
};

TEST_F(JitterBuffer, OrdersFramesAndRefusesThoseThatItCannotUse) {
    EXPECT_TRUE(put(10));
    EXPECT_TRUE(put(13));
    EXPECT_TRUE(put(11));
    EXPECT_FALSE(put(11)) << "a duplicate";
    EXPECT_FALSE(put(12, Bytes(9))) << "too long: not to be cut";
    EXPECT_EQ(take(5), "10 11 ? 13 e");
    EXPECT_FALSE(put(12)) << "too late";

    const Bytes longest = {1, 2, 3, 4, 5, 6, 7, 8};
    // Fills the 8-byte frame limit exactly. Number 20 follows 13, but the buffer has run empty, so
    // it is handed out at once and 14 to 19 are not counted as lost.
    EXPECT_TRUE(pjmedia_jbuf_put_frame3(jb, longest, 5, 20, 6400));
    const pjmedia_jb_frame frame = get();
    EXPECT_THAT(frame, testing::FieldsAre(PJMEDIA_JB_NORMAL_FRAME,
                                          testing::ElementsAreArray(longest), 5U, 6400U, 20));

    // The summary is logged on destruction. Lost is frame 12; discarded are the second 11, the
    // long 12 and the late 12. Refused frames count as puts too: 5 + 1 + 1 = 7.
    pjmedia_jbuf_destroy(jb);
    EXPECT_EQ(log.count("delay (min/max/avg/dev)=20/80/50/30 ms"), 1U);
    EXPECT_EQ(log.count("lost=1 discard=3 empty=1 gets=6 puts=7"), 1U);
}

TEST_F(JitterBuffer, FollowsJumpsOfTheSequence) {
    // The buffer spans 100 numbers, so 601 leaves room down to 601 - 99 = 502, and 500 and 501 go.
    for (const int seq : {500, 501, 502, 601}) put(seq);
    EXPECT_EQ(take(2), "502 ?") << "the oldest make room";
    EXPECT_EQ(state().discard, 2U);

    // The next number due is 504, and the jump is measured from there.
    put(504 + 3001);
    EXPECT_EQ(state().size, 1U) << "a jump far ahead empties it";

    // A frame 99 behind is merely late and refused, but 7 is too far back for that. The held frame
    // 3505 is then renumbered to 6, right before it, and is still played.
    EXPECT_FALSE(put(3505 - 99));
    EXPECT_TRUE(put(7)) << "a jump far back is a new start, behind what is held";
    EXPECT_EQ(take(3), "6 7 e");
}

TEST_F(JitterBuffer, TargetRisesWithAStallAndFadesAgain) {
    run(100);
    EXPECT_EQ(state().target_size, 2U);
    EXPECT_EQ(log.count("get: 0/0/0/0, put: 0/0/0/0"), 1U);

    // Ten cycles without arrivals, then 11 frames at once, of which one is played and 10 stay.
    // They are pauses, which may be skipped, so it is the raised target that keeps them and not
    // their content.
    run(10, 0);
    run(1, 11, kPause);
    run(250, 1, kPause);
    EXPECT_EQ(state().target_size, 12U);
    EXPECT_EQ(state().size, 10U) << "the delay that would bridge the next stall is kept";
    EXPECT_EQ(log.count("get: 0/0/7/10, put: 0/0/0/0"), 1U);
    EXPECT_EQ(log.count("prob_hist cutoffs (50%/95%/99%/100%)"), 2U) << "once in 5 s";

    // In 20 s of even arrivals the stall fades from the histograms, and 10 - 9 skipped frames
    // leave 1.
    run(1000, 1, kPause);
    EXPECT_EQ(state().target_size, 2U);
    EXPECT_EQ(state().size, 1U);
    EXPECT_EQ(state().shrink_discard, 9U);

    pjmedia_jbuf_reset(jb);
    // A reset puts the target at its maximum of 80 until there is new history, but the counter of
    // skipped frames runs on.
    EXPECT_EQ(state().target_size, 80U);
    EXPECT_EQ(state().shrink_discard, 9U);
}

TEST_F(JitterBuffer, ShrinksByOneInactiveFrameIn200MsAndNeverBySpeech) {
    // Builds a surplus of 7 speech frames. A full second of speech leaves it untouched, however
    // large it is.
    run(20);
    run(1, 8);
    run(50);
    EXPECT_EQ(state().size, 7U);

    // The first skip falls within these 200 ms and the second comes with the next cycle: 7 - 2 = 5
    // frames.
    run(10, 1, kPause);
    EXPECT_EQ(state().shrink_discard, 1U);
    run(1, 1, kPause);
    EXPECT_EQ(state().shrink_discard, 2U);
    EXPECT_EQ(state().size, 5U);
    EXPECT_EQ(state().lost + state().discard + state().empty, 0U) << "they are simply skipped";

    // Plays out the pauses still held, so that the gap made next is the one thing left to skip.
    run(20);
    const uint32_t before = state().shrink_discard;
    ++next_seq;  // a lost frame is as good as a silent one
    run(10);
    EXPECT_EQ(state().shrink_discard, before + 1);
    EXPECT_EQ(state().lost, 0U);
}

// Speech is a mono packet of one 20 ms frame with a SILK layer, whose voice-activity bit is set.
TEST_F(JitterBuffer, TellsSpeechByTheTocByteAtEveryBandwidth) {
    struct Case {
        Bytes frame;
        bool is_speech;
        bool is_warned;
    };
    // The first byte holds the configuration in its top five bits, then a stereo bit and two bits
    // for the frame count. 0x48 is configuration 9, mono, one frame; 0x79 differs from 0x78 in the
    // count alone.
    const Case cases[] = {
        {{0x08, 0x80}, true, false},   // SILK narrowband
        {{0x28, 0x80}, true, false},   // SILK mediumband
        {{0x48, 0x80}, true, false},   // SILK wideband
        {{0x68, 0x80}, true, false},   // hybrid super-wideband
        {{0x78, 0x80}, true, false},   // hybrid fullband, 48 kHz speech
        {{0x78, 0x7F}, false, false},  // the same without voice activity
        {{0x68, 0x00}, false, false}, {{0x70, 0x80}, false, true},  // hybrid fullband of 10 ms
        {{0x7C, 0x80}, false, true},                                // stereo
        {{0x79, 0x80}, false, true},                                // two frames
        {{0x58, 0x80}, false, true},                                // SILK of 60 ms
        {{0xF8, 0x80}, false, true},                                // CELT
    };
    run(20);
    for (const auto& [frame, is_speech, is_warned] : cases) {
        SCOPED_TRACE(testing::Message()
                     << "TOC " << std::hex << int{frame[0]} << ", " << int{frame[1]});
        // Adds 3 speech frames to the surplus, so there is something to shrink in each case. The
        // 15 cycles after the frame under test play more than 200 ms, so a skip in one case does
        // not hold up the next.
        run(1, 4);
        const uint32_t before = state().shrink_discard;
        const size_t warnings = log.count("Warning: discarding non-Opus frames");
        run(1, 1, frame);
        run(15);
        EXPECT_EQ(state().shrink_discard - before, is_speech ? 0U : 1U);
        EXPECT_EQ(log.count("Warning: discarding non-Opus frames") - warnings, is_warned ? 1U : 0U);
    }
}

TEST_F(JitterBuffer, PrefetchFollowsTheBurstLevel) {
    // Starts at a prefetch of 2, with a minimum of 2 and a maximum of 5; the reset makes it take
    // effect. One held frame is too few and gives p, and after running empty the buffer fills up
    // again before it plays.
    ASSERT_EQ(pjmedia_jbuf_set_adaptive(jb, 2, 2, 5), PJ_SUCCESS);
    pjmedia_jbuf_reset(jb);
    put(1);
    EXPECT_EQ(take(1), "p");
    put(2);
    EXPECT_EQ(take(4), "1 2 e p");

    // Seven frames arrive in every seventh cycle, so none is missing on average. The burst level
    // reaches 7, but the prefetch stops at its maximum of 5.
    for (int burst = 0; burst < 10; ++burst) {
        run(1, 7);
        run(6, 0);
    }
    EXPECT_EQ(state().burst, 7U);
    EXPECT_EQ(state().prefetch, 5U);

    run(300);
    EXPECT_EQ(state().burst, 1U);
    EXPECT_EQ(state().prefetch, 2U);

    // Refused are an initial prefetch above the maximum, a maximum above the 100 frames of the
    // buffer, and an unknown algorithm.
    EXPECT_EQ(pjmedia_jbuf_set_adaptive(jb, 6, 2, 5), PJ_EINVAL);
    EXPECT_EQ(pjmedia_jbuf_set_adaptive(jb, 0, 2, 101), PJ_EINVAL);
    EXPECT_EQ(pjmedia_jbuf_set_discard(jb, static_cast<pjmedia_jb_discard_algo>(4)), PJ_EINVAL);
}

TEST_F(JitterBuffer, TheOtherAlgorithmsShrinkTowardsTheBurstLevel) {
    const struct {
        pjmedia_jb_discard_algo algorithm;
        uint32_t size, discard, shrink_discard;
    } cases[] = {{PJMEDIA_JB_DISCARD_NONE, 20, 0, 0},
                 {PJMEDIA_JB_DISCARD_STATIC, 1, 19, 0},
                 {PJMEDIA_JB_DISCARD_PROGRESSIVE, 0, 19, 20}};
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.algorithm);
        pjmedia_jbuf_set_discard(jb, expected.algorithm);
        pjmedia_jbuf_reset(jb);
        run(1, 21, kPause);
        run(1000, 1, kPause);
        EXPECT_EQ(state().size, expected.size);
        EXPECT_EQ(state().discard, expected.discard);
        EXPECT_EQ(state().shrink_discard, expected.shrink_discard);
    }
}

}  // namespace
