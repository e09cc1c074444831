/*
 * Drives two RTCP sessions, a and b, by hand and compares the packets they build and the
 * statistics they keep with values worked out beforehand. Time comes from a frozen clock that the
 * tests advance themselves, so delays, jitter and NTP stamps are repeatable. Packets are written
 * as lists of 32-bit words: some are what a builder must produce, others are handmade, often
 * malformed, and go to the reader. Within a test the statistics carry over from one packet to the
 * next, so the order of the calls matters.
 */
#include "media/rtcp.h"

#include <gmock/gmock.h>

#include <climits>
#include <vector>

#include "tests/support/captured_log.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

Bytes words(const std::vector<uint32_t>& values) {
    Bytes bytes(values.size() * 4);
    ByteWriter out{bytes};
    for (const uint32_t value : values) out.u32(value);
    return bytes;
}

// Returns just the bytes written. Only the status that the callable returns is checked, so one
// that makes several calls answers for the last.
Bytes built(auto builder) {
    std::array<uint8_t, 300> buffer;
    ByteWriter out{buffer};
    EXPECT_EQ(builder(out), PJ_SUCCESS);
    return {out.written().begin(), out.written().end()};
}

class Rtcp : public testing::Test {
public:
    Rtcp() {
        pj_clock_freeze();
        pjmedia_rtcp_init2(&a, {"a", 16000, 320, 0xAAAAAAAA, 1000});
        pjmedia_rtcp_init2(&b, {"b", 16000, 320, 0xBBBBBBBB, 0});
        // Lets a's report blocks name b before anything has come from b.
        a.peer_ssrc = b.ssrc;
    }

    static Bytes report(pjmedia_rtcp_session& session, uint32_t rx_bwe = 0) {
        return built(
            [&](ByteWriter& out) { return pjmedia_rtcp_build_rtcp(&session, out, rx_bwe); });
    }

    // Stamps grow by 320 per index, which is 20 ms at 16000 Hz; an index above 65535 lies beyond
    // the wrap of the 16-bit sequence number.
    void receive(uint32_t index) { pjmedia_rtcp_rx_rtp2(&a, index, index * 320, 50); }

    /// An SR from a, which b answers a second later.
    void round_trip(std::chrono::milliseconds rtt) {
        // Having sent a packet makes a's report an SR. b returns its time stamp and the second it
        // waited; a takes both off its own clock, which leaves rtt.
        pjmedia_rtcp_tx_rtp(&a, 10);
        pjmedia_rtcp_rx_rtcp(&b, report(a));
        pj_clock_advance(1s);
        const Bytes answer = report(b);
        pj_clock_advance(rtt);
        pjmedia_rtcp_rx_rtcp(&a, answer);
    }

    test::CapturedLog log{5};
    pjmedia_rtcp_session a;
    pjmedia_rtcp_session b;
    const pjmedia_rtcp_stat& stat = a.stat;
};

TEST_F(Rtcp, ReportsTellWhatWasReceivedAndSent) {
    // Across the wrap; two are skipped, of which one comes late, and one comes twice.
    for (const uint32_t index : {65533, 65534, 65535, 65536, 65539, 65537, 65539, 65540, 65543}) {
        receive(index);
    }
    // The gaps before 65539 and 65543 cost two packets each. The late 65537 does not lower the
    // loss again, and the duplicate still counts as a packet.
    EXPECT_THAT((std::array{stat.rx.pkt, stat.rx.loss, stat.rx.reorder, stat.rx.dup}),
                testing::ElementsAre(9, 4, 1, 1));
    // Two packets of 20 ms, in microseconds.
    EXPECT_EQ(stat.rx.loss_period.last, 40000);
    // Ends the first interval, so that the next loss fraction counts from here.
    report(a);

    for (const uint32_t index : {65544, 65546, 65547}) receive(index);
    // Of the four packets expected since, 65544 to 65547, one is missing: 256 / 4 = 64. In all 5
    // are lost, and 12 packets of 50 bytes make 600.
    EXPECT_EQ(report(a, 31000), words({0x81C90009, 0xAAAAAAAA, 0xBBBBBBBB, 64U << 24 | 5, 65547, 0,
                                       0, 0, 600, 31000}));

    // The middle 32 bits of the NTP stamp are 0x00028000, or 2.5 s in units of 1/65536 s. They
    // return below as the last SR, and the delay since it is 2.5 s as well.
    pjmedia_rtcp_rx_rtcp(&a, words({0x80C80006, 0xBBBBBBBB, 0x11110002, 0x80003333, 0, 0, 0}));
    EXPECT_EQ(stat.peer_sr_ms, 2500U);
    pjmedia_rtcp_tx_rtp(&a, 70);
    pj_clock_advance(2500ms);
    // 2208988800 s lie between the NTP and Unix epochs. The RTP stamp moves with the same 2.5 s:
    // 1000 + 2.5 * 16000 = 41000.
    const auto ntp_seconds = static_cast<uint32_t>(a.tv_base.sec + 2208988800 + 2);
    EXPECT_EQ(report(a, 5), words({0x81C8000E, 0xAAAAAAAA, ntp_seconds, 0x80000000, 41000, 1, 70,
                                   0xBBBBBBBB, 5, 65547, 0, 0x00028000, 0x00028000, 600, 5}));
    EXPECT_EQ(report(a).size(), PJMEDIA_RTCP_RR_SIZE) << "nothing was sent since";
}

TEST_F(Rtcp, TheOtherPacketsHaveTheirLayout) {
    // Text items follow each other unaligned, as type, length and characters. "abc" and "d" end
    // exactly on a word, yet a whole zero word must still end the list.
    EXPECT_EQ(built([&](ByteWriter& out) {
                  pjmedia_rtcp_build_rtcp_remb(&a, out, 45000);
                  pjmedia_rtcp_build_rtcp_remb_rst(&a, out);
                  pjmedia_rtcp_build_rtcp_sdes(&a, out, {.cname = "abc", .note = "d"});
                  pjmedia_rtcp_build_rtcp_bye(&a, out, "gone");
                  return pjmedia_rtcp_build_rtcp_bye(&a, out);
              }),
              words({0x81D00002, 0xAAAAAAAA, 45000,                      //
                     0x81D10001, 0xAAAAAAAA,                             //
                     0x81CA0004, 0xAAAAAAAA, 0x01036162, 0x63070164, 0,  //
                     0x81CB0003, 0xAAAAAAAA, 0x04676F6E, 0x65000000,     //
                     0x81CB0001, 0xAAAAAAAA}));

    // One byte less than the REMB and the shortest SDES need, 12 each. A BYE reason of 256
    // characters does not fit its one-byte length. A builder that fails must leave the writer
    // where it was.
    std::array<uint8_t, 11> small{};
    ByteWriter out{small};
    EXPECT_EQ(pjmedia_rtcp_build_rtcp_remb(&a, out, 1), PJ_ETOOSMALL);
    EXPECT_EQ(pjmedia_rtcp_build_rtcp_sdes(&a, out, {.cname = "a"}), PJ_ETOOSMALL);
    EXPECT_EQ(pjmedia_rtcp_build_rtcp_bye(&a, out, std::string(256, 'x')), PJ_EINVAL);
    EXPECT_EQ(out.remaining(), small.size());
}

TEST_F(Rtcp, ReadsOnlyWhatIsAllThere) {
    // The rows run on one session, so each expects what the earlier ones left: a packet that is
    // passed over keeps the old 700 and 900. In the block cut short, the missing word would have
    // to come from the next packet. With only one added word, both values go to 0.
    const struct {
        const char* what;
        std::vector<uint32_t> packet;
        uint32_t blocks, peer_rx_bytes, peer_rx_bwe;
    } steps[] = {
        {"an RR", {0x81C90009, 1, 2, 0x40000003, 4, 160, 0, 0, 700, 800}, 1, 700, 800},
        {"a REMB", {0x81D00002, 1, 900}, 1, 700, 900},
        {"a short REMB", {0x81D00001, 1}, 1, 700, 900},
        {"an RR without a block", {0x80C90009, 1, 2, 3, 4, 5, 0, 0, 8, 9}, 1, 700, 900},
        {"a block cut short", {0x81C90006, 1, 2, 3, 4, 5, 6, 0x80CC0002, 8, 9}, 1, 700, 900},
        {"sender info cut short", {0x81C80005, 1, 2, 3, 4, 5}, 1, 700, 900},
        {"a length beyond the end", {0x81D00003, 1, 5}, 1, 700, 900},
        {"a REMB after an unknown type", {0x80CF0000, 0x81D00002, 1, 950}, 1, 700, 950},
        {"one added word", {0x81C90008, 1, 2, 0x40000003, 4, 160, 0, 0, 700}, 2, 0, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        pjmedia_rtcp_rx_rtcp(&a, words(step.packet));
        EXPECT_EQ(stat.tx.update_cnt, step.blocks);
        EXPECT_EQ(stat.peer_rx_bytes, step.peer_rx_bytes);
        EXPECT_EQ(stat.peer_rx_bwe, step.peer_rx_bwe);
    }
    EXPECT_EQ(a.rx_lsr, 0U);
    // From the first row: 0x40000003 is a fraction of 64 and 3 lost, so 3 * 20 ms, and a jitter of
    // 160 ticks is 10 ms.
    EXPECT_EQ(stat.tx.loss, 3U);
    EXPECT_EQ(stat.tx.fract_lost, 64U);
    EXPECT_EQ(stat.tx.loss_period.mean, 60000);
    EXPECT_EQ(stat.tx.jitter.last, 10000);
    EXPECT_EQ(log.count("remb pkt length too small: 8"), 1U);

    // 4294 ticks times 1000000 still fits 32 bits, so the result is exact to the microsecond. 4295
    // would overflow and is worked out in whole milliseconds: 268.4 becomes 268.
    for (const auto& [ticks, us] : {std::pair{4294U, 268375}, {4295U, 268000}}) {
        pjmedia_rtcp_rx_rtcp(&a, words({0x81C90007, 1, 2, 3, 4, ticks, 0, 0}));
        EXPECT_EQ(stat.tx.jitter.last, us);
    }
    pjmedia_rtcp_rx_rtcp(&a, words({0x81C90007, 1, 2, ~0U, 4, ~0U, 0, 0, 0x81D10000}));
    EXPECT_EQ(stat.tx.jitter.last, INT_MAX) << "not negative";
    EXPECT_EQ(stat.tx.loss_period.last, INT_MAX);
    EXPECT_TRUE(a.remb_rst_received);
}

TEST_F(Rtcp, KeepsThePeersDescriptionAsFarAsItFits) {
    const std::string name(61, 'n');
    // The name is dropped whole, not cut, and the shorter item after it is still kept.
    Bytes sdes = built([&](ByteWriter& out) {
        return pjmedia_rtcp_build_rtcp_sdes(&b, out, {.cname = "b@c", .name = name, .tool = "t"});
    });
    pjmedia_rtcp_rx_rtcp(&a, sdes);
    EXPECT_EQ(stat.text(stat.peer_sdes.cname), "b@c");
    EXPECT_EQ(stat.text(stat.peer_sdes.name), "");
    EXPECT_EQ(stat.text(stat.peer_sdes.tool), "t");
    EXPECT_EQ(log.count("Unsufficient buffer to save RTCP SDES type 2:nnn"), 1U);

    // Byte 9 is the length of the first item, after the header, the SSRC and the item type. The
    // description kept so far goes too.
    sdes[9] = 200;  // the first item runs past the packet
    pjmedia_rtcp_rx_rtcp(&a, sdes);
    EXPECT_EQ(stat.text(stat.peer_sdes.cname), "");

    pjmedia_rtcp_rx_rtcp(&a, words({0x81CB0002, 1, 0xFF627965}));  // so does the reason
    EXPECT_THAT(log.lines().back(), testing::EndsWith("Received RTCP BYE, reason: bye"));
}

TEST_F(Rtcp, MeasuresTheRoundTripAtAnyUptime) {
    // The advances add up. The time stamp that comes back wraps every 65536 s, about 18 hours, so
    // all but the first start after a wrap; its unit of some 15 us explains the tolerance.
    for (const auto uptime : {0h, 24h * 4, 24h * 400, 24h * 365 * 30}) {
        pj_clock_advance(uptime);
        round_trip(50ms);
        EXPECT_NEAR(stat.rtt.last, 50000, 40);
    }
    round_trip(31s);
    EXPECT_EQ(stat.rtt.n, 4) << "not believed at all";
    // Read before the next sample, which changes the mean and is limited to three times the old
    // one.
    const int mean = stat.rtt.mean;
    round_trip(2s);
    EXPECT_EQ(stat.rtt.last, 3 * mean) << "believed in part";
}

TEST_F(Rtcp, MeasuresJitterAtAnyUptime) {
    pj_clock_advance(24h * 365 * 30);
    for (uint32_t index = 0; index < 300; ++index) {
        // Stamps are 20 ms apart, so each arrival differs by 5 ms from its predecessor and the
        // estimate settles there.
        pj_clock_advance(index % 2 == 0 ? 15ms : 25ms);
        receive(index);
    }
    EXPECT_NEAR(stat.rx.jitter.last, 5000, 100);

    // The source starts anew, with time stamps of its own.
    for (uint32_t index = 30000; index < 30100; ++index) {
        pj_clock_advance(20ms);
        receive(index);
    }
    // Exactly 0 shows a reset: decay by 1/16 per packet would still leave about 8 of the 5000 us.
    EXPECT_EQ(stat.rx.jitter.last, 0);
    EXPECT_EQ(stat.rx.jitter.min, 0);
    EXPECT_EQ(stat.rx.loss, 0U);
}

TEST_F(Rtcp, MeasuresJitterOnlyBetweenPacketsThatFollowEachOther) {
    // Packet i is stamped i * 20 ms and, on time, arrives as much after the first. Each is given
    // with the ms it is late, in the order of arrival.
    std::chrono::milliseconds since_first{0};
    const auto arrive = [&](std::initializer_list<std::pair<uint32_t, int>> packets) {
        for (const auto& [index, late_ms] : packets) {
            const std::chrono::milliseconds due{index * 20 + late_ms};
            // Moves the clock by the difference to the previous arrival, so the arrival times
            // given must never go back.
            pj_clock_advance(due - std::exchange(since_first, due));
            receive(index);
        }
    };
    for (uint32_t index = 0; index < 40; ++index) arrive({{index, 0}});
    EXPECT_EQ(stat.rx.jitter.last, 0);

    // One packet late by 20 ms, among packets that follow each other.
    arrive({{40, 20}, {41, 0}});
    // Then three lost, and the one after them 15 ms late: it follows none of those received.
    arrive({{45, 15}, {46, 0}});
    // Then one overtaken, and 25 ms late.
    arrive({{48, 0}, {47, 25}, {49, 0}});

    // The estimate of RFC 3550 (6.4.1) over the pairs of packets one after the other: 40 and 41
    // differ by 20 ms from their predecessors, 46 (after 41) and 49 (after 46) by nothing.
    double jitter_ms = 0;
    // Comes to 1.25, 2.42, 2.27 and 2.13 ms. A difference of 15 ms for packet 46, measured against
    // the late 45, would end near 3 ms.
    for (const double difference_ms : {20, 20, 0, 0}) jitter_ms += (difference_ms - jitter_ms) / 16;
    EXPECT_NEAR(stat.rx.jitter.last, jitter_ms * 1000, 60);
    EXPECT_EQ(stat.rx.loss, 4U);
}

TEST(RtcpDetector, GoesByTheSecondByte) {
    uint16_t type = 0;
    EXPECT_TRUE(pjmedia_rtcp_is_rtcp_pkt(Bytes{0x81, 200}));
    EXPECT_TRUE(pjmedia_rtcp_is_rtcp_pkt(Bytes{0x81, 209}, &type));
    EXPECT_EQ(type, 209);
    // Just outside 200 to 209 on both sides, then an RTP packet of payload type 120 with its
    // marker bit set, and one too short to have a second byte.
    for (const Bytes& other : {Bytes{0x80, 199}, {0x80, 210}, {0x80, 0x80 | 120}, {200}}) {
        EXPECT_FALSE(pjmedia_rtcp_is_rtcp_pkt(other));
    }
}

}  // namespace
