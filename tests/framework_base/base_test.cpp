/*
 * Checks the base layer piece by piece: status texts, log, pools, threads, statistics, random
 * numbers and byte order. The log tests read back what a CapturedLog has gathered, so they see
 * lines exactly as they leave the log, after filtering, decoration and cutting. The pool tests
 * hang their pools on a factory of their own, declared first because it has to outlive them. Much
 * of the rest aims at edges, such as sizes that wrap, buffers one byte short and values next to
 * the limits of their type.
 */
#include <gmock/gmock.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/bytes.h"
#include "framework/base/math_stat.h"
#include "framework/base/pool.h"
#include "framework/base/random.h"
#include "framework/base/thread.h"
#include "tests/support/captured_log.h"

using namespace testing;

namespace {

TEST(Status, TextsComeFromTheOwnerOfTheRange) {
    const pj_error_callback texts = [](pj_status_t code, std::span<char>) -> std::string_view {
        return code == 900'001 ? "Out of tea" : "";
    };
    // The same range with the same callback may be registered again, but an overlap of a single
    // code is refused. The range from 900099 meets the last code of the first one, and that from
    // 899901 ends on 900000, its first.
    ASSERT_EQ(pj_register_strerror(900'000, 100, texts), PJ_SUCCESS);
    EXPECT_EQ(pj_register_strerror(900'000, 100, texts), PJ_SUCCESS);
    EXPECT_EQ(pj_register_strerror(900'099, 100, texts), PJ_EEXISTS);
    EXPECT_EQ(pj_register_strerror(899'901, 100, texts), PJ_EEXISTS);

    EXPECT_STREQ(StatusText(PJ_EINVAL).c_str(), "Invalid argument");
    EXPECT_STREQ(StatusText(120'000 + EPIPE).c_str(), std::strerror(EPIPE));
    EXPECT_STREQ(StatusText(900'001).c_str(), "Out of tea");
    // An empty text from the owner of a range leads to the general wording.
    EXPECT_STREQ(StatusText(900'002).c_str(), "Unknown error 900002");
    EXPECT_STREQ(StatusText(INT32_MIN).c_str(), "Unknown error -2147483648");

    char small[6];
    // All six characters are used for text, so the result must be taken by its length and not as a
    // terminated string.
    EXPECT_EQ(pj_strerror(900'001, small), "Out of");
    EXPECT_EQ(pj_strerror(900'001, {}), "");
}

TEST(Log, FiltersDecoratesAndCuts) {
    const test::CapturedLog log(3);
    pj_log(4, "unit", "too fine");
    pj_log(3, "unit", "%d%%", 5);
    pj_perror(1, "unit", PJ_EBUSY, "no %s", "luck");
    // One line holds at most 4095 characters; the rest of the 5000 is cut.
    pj_log(1, "unit", "%5000d", 1);
    pj_log_set_decor(PJ_LOG_HAS_TIME | PJ_LOG_HAS_MICRO_SEC | PJ_LOG_HAS_NEWLINE);
    pj_log(1, "unit", "late");

    EXPECT_THAT(log.lines(),
                ElementsAre("unit 5%", "unit no luck: Busy", SizeIs(4095),
                            MatchesRegex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} late\n")));
}

TEST(Log, AHoldKeepsThisThreadsLinesUntilItEnds) {
    const test::CapturedLog log;
    {
        const pj_log_hold outer;
        pj_log(4, "unit", "one");
        {
            const pj_log_hold inner;
            pj_log(4, "unit", "two");
            pj_log(4, "unit", "%300d", 3);
        }
        std::thread([] { pj_log(4, "other", "not held"); }).join();
        // Lines of another thread go out at once, and the end of the inner hold has released
        // nothing, as the outer one still stands.
        EXPECT_THAT(log.lines(), ElementsAre("other not held"));
        // Four lines fit into the hold: one, two, the long one cut to 255, and four. The other two
        // are only counted, and reported when the hold ends.
        for (const char* text : {"four", "five", "six"}) pj_log(4, "unit", "%s", text);
    }
    EXPECT_THAT(log.lines(),
                ElementsAre("other not held", "unit one", "unit two", SizeIs(255), "unit four",
                            "log 2 lines dropped while the log was held"));
}

TEST(Log, AHeldLineCutToFitStillEndsItsLine) {
    const test::CapturedLog log;
    pj_log_set_decor(PJ_LOG_HAS_SENDER | PJ_LOG_HAS_NEWLINE);
    {
        const pj_log_hold hold;
        pj_log(4, "unit", "%300d", 1);
        pj_log(4, "unit", "short");
    }
    // The digit at the end of the 300 characters is cut off, but the newline keeps its place as
    // the last of the 255.
    EXPECT_THAT(log.lines(), ElementsAre(AllOf(SizeIs(255), StartsWith("unit  "), EndsWith("  \n")),
                                         "unit short\n"));
}

TEST(Pool, ReleaseDestroysItsObjectsNewestFirst) {
    struct Noisy {
        std::string& trace;
        char mark;
        Noisy(std::string& into, char letter) : trace(into), mark(letter) {}
        ~Noisy() { trace += mark; }
    };
    pj_pool_factory factory;
    // Must outlive the pool, whose objects write to it as they are destroyed.
    std::string trace;
    PoolPtr pool(pj_pool_create(&factory, "strm%p", 64, 64));
    EXPECT_THAT(pool->name(), MatchesRegex("strm0x[0-9a-f]+"));
    for (const char mark : {'a', 'b', 'c'}) pool->make<Noisy>(trace, mark);
    EXPECT_EQ(factory.pools_in_use, 1u);

    pool.reset();
    EXPECT_EQ(trace, "cba");
    EXPECT_EQ(factory.pools_in_use, 0u);
}

TEST(Pool, ThreadsGetZeroedAlignedMemoryOfTheirOwn) {
    struct alignas(64) Wide {
        uint8_t byte;
    };
    pj_pool_factory factory;
    const PoolPtr pool(pj_pool_create(&factory, "shared", 100, 100));
    const auto take_and_fill = [&](uint8_t mark) {
        std::vector<std::span<uint8_t>> taken;
        // Sizes that are mostly no multiple of 64 force the pool to realign for each Wide. Each
        // thread fills its memory with its own mark and recounts at the end, so memory given out
        // twice would show the other's mark.
        for (size_t size = 1; size < 300; ++size) {
            taken.push_back(pool->make_array<uint8_t>(size));
            ASSERT_THAT(std::vector(taken.back().begin(), taken.back().end()), Each(0));
            std::ranges::fill(taken.back(), mark);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(pool->make<Wide>()) % alignof(Wide), 0u);
        }
        for (const auto bytes : taken)
            ASSERT_EQ(std::ranges::count(bytes, mark), std::ssize(bytes));
    };
    const std::jthread one(take_and_fill, 1);
    take_and_fill(2);

    // The size in bytes would wrap: SIZE_MAX / 4 + 2 elements of four bytes come to 4 bytes in 64
    // bits. Unchecked, the pool would give out a tiny array as a huge one.
    EXPECT_TRUE(pool->make_array<uint32_t>(SIZE_MAX / 4 + 2).empty());
    EXPECT_TRUE(pool->make_array<uint8_t>(SIZE_MAX).empty());
}

#ifdef __SANITIZE_ADDRESS__
TEST(Pool, AddressSanitizerSeesOverrunsAndUseAfterRelease) {
    pj_pool_factory factory;
    PoolPtr pool(pj_pool_create(&factory, "watched", 4000, 4000));
    volatile uint8_t* bytes = pool->make_array<uint8_t>(16).data();
    // Gives the first array a neighbour in the same pool, so the overrun stays within memory the
    // pool owns and is noticed only if the pool marks its borders.
    pool->make_array<uint8_t>(16);
    // The write happens in a child process, so the pool is intact here and can still be released
    // for the second check. Being volatile, the write can't be optimized away.
    EXPECT_DEATH(bytes[16] = 1, "heap-buffer-overflow");
    pool.reset();
    EXPECT_DEATH(bytes[0] = 1, "heap-use-after-free");
}
#endif

TEST(Thread, OwnThreadsAreNamedAndKnownAndForeignOnesRegister) {
    std::thread own;
    const auto body = [] {
        char name[16];
        pthread_getname_np(pthread_self(), name, sizeof name);
        // Linux allows a thread name 15 characters and a null, so a longer one has to be cut
        // before it is set.
        EXPECT_STREQ(name, "a name beyond f");
        EXPECT_TRUE(pj_thread_is_registered());
    };
    ASSERT_EQ(pj_thread_create("a name beyond fifteen letters", body, &own), PJ_SUCCESS);
    own.join();

    const std::jthread foreign([] {
        EXPECT_FALSE(pj_thread_is_registered());
        pj_thread_register();
        EXPECT_TRUE(pj_thread_is_registered());
    });
}

TEST(MathStat, StaysExactBesideALargeMean) {
    constexpr int kBase = -2'000'000'000;
    pj_math_stat stat{};
    EXPECT_EQ(pj_math_stat_get_stddev(&stat), 0u);
    // The samples add up to 40, which makes a mean of 5; the squared distances add up to 32, a
    // variance of 4 and a deviation of 2. Squares of the raw values are near 4e18, and eight of
    // them would overflow 64 bits.
    for (const int sample : {4, 2, 4, 4, 9, 5, 7, 5}) pj_math_stat_update(&stat, kBase + sample);

    EXPECT_EQ(std::tuple(stat.n, stat.min - kBase, stat.max - kBase, stat.last - kBase),
              std::tuple(8, 2, 9, 5));
    EXPECT_EQ(stat.mean, kBase + 5);
    EXPECT_EQ(pj_math_stat_get_stddev(&stat), 2u);
}

TEST(Random, UsesAllOfItsBits) {
    uint32_t ever_set = 0;
    uint32_t always_set = UINT32_MAX;
    for (int draw = 0; draw < 200; ++draw) {
        const int32_t number = pj_rand();
        ever_set |= number;
        always_set &= number;
    }
    // The top bit stays clear, so the number is never negative. Every other bit must have been
    // both 0 and 1 within the 200 draws.
    EXPECT_EQ(ever_set, 0x7FFF'FFFFu);
    EXPECT_EQ(always_set, 0u);

    std::vector<uint8_t> bytes(100'000);
    ASSERT_EQ(pj_random_bytes(bytes), PJ_SUCCESS);
    // Looks at the end of the buffer, where a fill that stopped early would show.
    EXPECT_EQ(std::set(bytes.end() - 20'000, bytes.end()).size(), 256u);

    std::string text(1000, ' ');
    pj_create_random_string(text);
    // The 16 leaves out the null that ends the literal.
    EXPECT_THAT(std::set(text.begin(), text.end()), ElementsAreArray("0123456789abcdef", 16));
}

TEST(Bytes, NumbersHaveTheirByteOrder) {
    std::array<uint8_t, 26> bytes;
    ByteWriter out(bytes);
    out.u8(0x01);
    out.u16(0x0203);
    out.u24(0x040506);
    out.u32(0x0708090A);
    out.u64(0xF1F2F3F4F5F6F7F8);
    out.u32_le(0x0E0D0C0B);
    out.text("ok");
    out.zeros(2);
    ASSERT_TRUE(out.ok());
    EXPECT_THAT(bytes, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5,
                                   0xF6, 0xF7, 0xF8, 11, 12, 13, 14, 'o', 'k', 0, 0));

    ByteReader in(bytes);
    // Braces guarantee evaluation from left to right, so the reads happen in the order written.
    // Function arguments would not.
    const std::array<uint64_t, 6> read{in.u8(),  in.u16(), in.u24(),
                                       in.u32(), in.u64(), in.u32_le()};
    EXPECT_THAT(read, ElementsAre(1, 0x0203, 0x040506, 0x0708090A, 0xF1F2F3F4F5F6F7F8, 0x0E0D0C0B));
    EXPECT_EQ(in.rest().size(), 4u);
    EXPECT_TRUE(in.ok());
}

TEST(Bytes, AStepPastTheEndFailsForGood) {
    std::array<uint8_t, 3> bytes{7, 8, 9};
    // Two bytes remain when the step is tried. Three is just too many, while SIZE_MAX would wrap
    // to a position inside the buffer if it were simply added.
    for (const size_t too_many : {size_t{3}, SIZE_MAX}) {
        ByteReader in(bytes);
        in.u8();
        EXPECT_TRUE(in.bytes(too_many).empty());
        EXPECT_EQ(in.u8(), 0);
        EXPECT_FALSE(in.ok());
    }

    ByteWriter out(bytes);
    out.u8(1);
    // Four bytes don't fit into the remaining two, and none is written. The single byte after it
    // would fit, but is refused because the writer has already failed.
    out.u32(0);
    out.u8(2);
    EXPECT_FALSE(out.ok());
    EXPECT_THAT(bytes, ElementsAre(1, 8, 9));
}

}  // namespace
