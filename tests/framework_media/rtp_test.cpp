/*
 * Tests RTP headers in both directions and the tracking of incoming sequence numbers. packet()
 * builds raw bytes around one fixed header, which the encoder must reproduce and the decoder must
 * take apart. Receiver feeds sequence numbers to a session and turns each resulting status into a
 * short string, so a test reads as a list of arrivals and verdicts.
 */
#include "framework/media/rtp.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "framework/media/errors.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing::ElementsAre;
using testing::ElementsAreArray;

Bytes packet(uint8_t first_byte, const Bytes& after_header) {
    // After the first byte come the marker with payload type 120 (0x80 + 0x78), sequence number
    // 0x1234, time stamp 0x140 = 320 and the SSRC. The first byte holds the version in its top two
    // bits, then the flags for padding (0x20) and extension (0x10), and the CSRC count in its low
    // four bits.
    Bytes bytes{first_byte, 0xf8, 0x12, 0x34, 0, 0, 1, 0x40, 0xde, 0xad, 0xbe, 0xef};
    std::ranges::copy(after_header, std::back_inserter(bytes));
    return bytes;
}

std::string describe(const pjmedia_rtp_status& status) {
    // Flags follow in a fixed order, each with a space in front, so a status without an advance
    // begins with a space.
    std::string words = status.diff > 0 ? "+" + std::to_string(status.diff) : "";
    if (status.bad) words += " bad";
    if (status.badpt) words += " pt";
    if (status.badssrc) words += " ssrc";
    if (status.dup) words += " dup";
    if (status.outorder) words += " outorder";
    if (status.probation) words += " probation";
    if (status.restart) words += " restart";
    return words;
}

struct Receiver {
    Receiver() { pjmedia_rtp_session_init(&session, 120, 1); }

    std::string take(uint16_t seq, uint32_t ssrc = 7, uint8_t pt = 120) {
        const pjmedia_rtp_hdr hdr{.pt = pt, .seq = seq, .ssrc = ssrc};
        return describe(pjmedia_rtp_session_update2(&session, hdr, true));
    }

    uint32_t expected() const {
        // Each wrap adds 65536 to cycles. From 65530 to 2 after one wrap that gives 65536 + 2 -
        // 65530 + 1 = 9 packets, whether or not they arrived.
        return session.seq_ctrl.cycles + session.seq_ctrl.max_seq - session.seq_ctrl.base_seq + 1;
    }

    pjmedia_rtp_session session;
};

TEST(Rtp, SilenceAdvancesOnlyTheTimeStamp) {
    pjmedia_rtp_session session;
    pjmedia_rtp_session_init(&session, 120, 0xdeadbeef);
    session.out_hdr.seq = 0x1233;

    // The empty payload moves the time stamp to 160 and leaves the sequence number alone. The next
    // call reaches 320 and 0x1234, and the refused type 128, which does not fit in seven bits,
    // must leave both as they are.
    ASSERT_EQ(pjmedia_rtp_encode_rtp(&session, 120, false, 0, 160), PJ_SUCCESS);
    ASSERT_EQ(pjmedia_rtp_encode_rtp(&session, 120, true, 40, 160), PJ_SUCCESS);
    EXPECT_EQ(pjmedia_rtp_encode_rtp(&session, 128, true, 40, 160), PJMEDIA_RTP_EINPT);

    std::array<uint8_t, PJMEDIA_RTP_HDR_SIZE> written;
    pjmedia_rtp_write_hdr(session.out_hdr, written);
    EXPECT_THAT(written, ElementsAreArray(packet(0x80, {})));
}

TEST(Rtp, FindsThePayloadBetweenCsrcsExtensionAndPadding) {
    // 0xb1 announces padding, an extension and one CSRC. So four bytes of CSRC come first, then an
    // extension header that counts one word, that word, the payload 42, 43, and three bytes of
    // padding, the last of which counts itself.
    Bytes bytes = packet(0xb1, {1, 1, 1, 1, 0xbe, 0xde, 0, 1, 2, 2, 2, 2, 42, 43, 0, 0, 3});
    pjmedia_rtp_hdr hdr;
    std::span<uint8_t> payload;
    ASSERT_EQ(pjmedia_rtp_decode_rtp(bytes, &hdr, &payload), PJ_SUCCESS);

    EXPECT_THAT(Bytes(payload.begin(), payload.end()), ElementsAre(42, 43));
    EXPECT_THAT(hdr, testing::FieldsAre(true, 120, 0x1234, 320, 0xdeadbeef));
}

TEST(Rtp, RefusesPacketsThatClaimMoreThanTheyHold) {
    // Most cases fall just short: two CSRCs need 8 bytes where 7 follow, and 3 bytes of padding
    // are claimed where 2 follow. Padding that fills the whole payload is still valid.
    const struct {
        const char* what;
        Bytes bytes;
        pj_status_t status;
    } cases[] = {
        {"nothing", {}, PJMEDIA_RTP_EINLEN},
        {"short header", Bytes(11, 0x80), PJMEDIA_RTP_EINLEN},
        {"version 1", packet(0x40, {1}), PJMEDIA_RTP_EINVER},
        {"CSRC list", packet(0x82, {1, 2, 3, 4, 5, 6, 7}), PJMEDIA_RTP_EINLEN},
        {"extension header", packet(0x90, {0, 0, 0}), PJMEDIA_RTP_EINLEN},
        {"extension", packet(0x90, {0, 0, 0xff, 0xff, 1, 2, 3, 4}), PJMEDIA_RTP_EINLEN},
        {"padding into the header", packet(0xa0, {1, 3}), PJMEDIA_RTP_EINLEN},
        {"padding of no bytes", packet(0xa0, {1, 0}), PJMEDIA_RTP_EINLEN},
        {"nothing but padding", packet(0xa0, {0, 2}), PJ_SUCCESS},
    };
    for (auto [what, bytes, status] : cases) {
        pjmedia_rtp_hdr hdr;
        std::span<uint8_t> payload;
        EXPECT_EQ(pjmedia_rtp_decode_rtp(bytes, &hdr, &payload), status) << what;
        // The payload has to be empty after a refusal as well, so that a caller who ignores the
        // status reads nothing.
        EXPECT_TRUE(payload.empty()) << what;
    }
}

TEST(Rtp, FollowsASequenceThroughLossWrapAndRestart) {
    Receiver receiver;
    EXPECT_EQ(receiver.take(65530), "+1 probation");
    EXPECT_EQ(receiver.take(65530), " dup probation");
    EXPECT_EQ(receiver.take(65531), "+1 probation");
    EXPECT_EQ(receiver.take(65534), "+3");
    EXPECT_EQ(receiver.take(2), "+4");
    EXPECT_EQ(receiver.take(65535), " outorder");
    EXPECT_EQ(receiver.take(2), " dup");
    EXPECT_EQ(receiver.expected(), 9U);

    // A jump this far is held back until the next number confirms it. 3 arrives instead, so the
    // old sequence carries on, whereas 30001 after 30000 makes the new source take over and
    // counting start again at 30001.
    EXPECT_EQ(receiver.take(20000), " bad");
    EXPECT_EQ(receiver.take(3), "+1") << "one stray packet changes nothing";
    EXPECT_EQ(receiver.take(4, 7, 96), " bad pt");
    EXPECT_EQ(receiver.take(30000, 8), " bad ssrc");
    EXPECT_EQ(receiver.take(30001, 8), "+1 restart");
    EXPECT_EQ(receiver.expected(), 1U);
}

TEST(Rtp, ProbationNeedsTwoInARowAndCountsAWrapOnce) {
    Receiver broken;
    broken.take(10);
    // 65535 does not follow 10, so probation starts over from it. The count then covers 65535, 0
    // and 1, with the wrap added once.
    EXPECT_EQ(broken.take(65535), " bad outorder probation");
    EXPECT_EQ(broken.take(0), "+1 probation");
    EXPECT_EQ(broken.take(1), "+1");
    EXPECT_EQ(broken.expected(), 3U);

    Receiver from_zero;
    // A stream that begins at 0 has not wrapped; counting a wrap here would give 65538.
    from_zero.take(0);
    from_zero.take(1);
    EXPECT_EQ(from_zero.expected(), 2U);
}

}  // namespace
