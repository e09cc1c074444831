#include "call/rate_control.h"

#include <gmock/gmock.h>

#include "call/supervision.h"
#include "call/voip_params.h"
#include "tests/support/captured_log.h"

namespace tl_call {
namespace {

using testing::AllOf;
using testing::Ge;
using testing::Le;

RateControl control(const tl_call_rate_control_params& options = {}, uint32_t configured = 20'000) {
    pjmedia_codec_param codec{.info = {.avg_bps = configured}, .setting = {.frm_per_pkt = 3}};
    codec.setting.enc_fmtp.cnt = 4;
    codec.setting.enc_fmtp.param[kFmtpCbr].val = "1";
    return {options, codec};
}

pjmedia_rtcp_stat report(uint32_t target, int rtt_ms = 0, uint32_t fraction_lost = 0) {
    return {
        .tx = {.fract_lost = fraction_lost}, .rtt = {.last = rtt_ms * 1000}, .peer_rx_bwe = target};
}

std::string_view fmtp(const RateDecision& decision, EncoderFmtp index) {
    return decision.codec.setting.enc_fmtp.param[index].val.view();
}

TEST(RateControl, StartsHalfWayUpWithFullPackets) {
    const RateDecision start = control().start().value();
    EXPECT_EQ(start.codec.info.avg_bps, 13'000);
    EXPECT_EQ(start.codec.setting.frm_per_pkt, 8);
    EXPECT_EQ(control({.init_bitrate = 9000}).start().value().codec.info.avg_bps, 9000);
    EXPECT_EQ(control({.frames_per_packet = 2}).start().value().codec.setting.frm_per_pkt, 2);
    EXPECT_FALSE(control({.disable_rate_control = 1}).start());
}

TEST(RateControl, ARembLeavesTheEncoderInItsMode) {
    for (const char* automatic : {"0", "1"}) {
        pjmedia_codec_param codec{.info = {.avg_bps = 20'000}};
        codec.setting.enc_fmtp.cnt = 4;
        codec.setting.enc_fmtp.param[kFmtpAutoBitrate].val = automatic;
        codec.setting.enc_fmtp.param[kFmtpPacketLoss].val = "7";
        RateControl rate{{}, codec};
        const RateDecision decision = rate.on_remb(report(30'000));
        // The codec reads a parameter that is not there as off, or as no news.
        EXPECT_EQ(decision.codec.setting.enc_fmtp.cnt, kFmtpAutoBitrate + 1);
        EXPECT_EQ(fmtp(decision, kFmtpAutoBitrate), automatic);
    }
}

TEST(RateControl, FollowsTheTargetWithinItsBounds) {
    const struct {
        tl_call_rate_control_params options;
        uint32_t configured, target;
        int rtt_ms;
        uint32_t bitrate;
        int frames;
    } cases[] = {
        {{}, 20'000, 0, 0, 13'000, 8},
        {{}, 20'000, 45'678, 0, 20'000, 1},
        {{}, 51'000, 45'678, 0, 45'000, 1},
        {{}, 51'000, 44'999, 0, 44'000, 8},
        {{}, 20'000, 10'000, 0, 10'000, 8},
        {{}, 20'000, 9999, 0, 9000, 8},
        {{}, 20'000, 4000, 0, 6000, 8},
        {{}, 20'000, 999, 0, 6000, 8},
        {{.rcmaxrtt = 500}, 20'000, 90'000, 500, 6000, 1},
        {{.rcmaxrtt = 500}, 20'000, 15'000, 499, 15'000, 8},
        {{.rcminrtt = 300}, 20'000, 8000, 300, 20'000, 8},
        {{.rcminrtt = 300}, 20'000, 8000, 0, 8000, 8},
        {{.frames_per_packet = 2}, 20'000, 90'000, 0, 20'000, 2},
        {{.frames_per_packet = 9}, 20'000, 90'000, 0, 20'000, 1},
        {{.disable_rate_control = 1}, 20'000, 7000, 0, 20'000, 3},
    };
    for (const auto& it : cases) {
        SCOPED_TRACE(&it - cases);
        const RateDecision decision =
            control(it.options, it.configured).on_report(report(it.target, it.rtt_ms, 64));
        EXPECT_EQ(decision.codec.info.avg_bps, it.bitrate);
        EXPECT_EQ(decision.codec.setting.frm_per_pkt, it.frames);
        EXPECT_EQ(fmtp(decision, kFmtpCbr), it.bitrate < 10'000 ? "0" : "1");
        EXPECT_EQ(fmtp(decision, kFmtpPacketLoss), "25");
    }
}

TEST(RateControl, RemembersWhatThePeerSaidBefore) {
    RateControl rate = control();
    EXPECT_FALSE(rate.on_remb(report(60'000)).reset_peer_estimate);

    const RateDecision no_target = rate.on_report(report(0));
    EXPECT_EQ(no_target.codec.info.avg_bps, 6000);
    EXPECT_EQ(no_target.codec.setting.frm_per_pkt, 1);

    const RateDecision narrower = rate.on_remb(report(30'000));
    EXPECT_TRUE(narrower.reset_peer_estimate);
    EXPECT_EQ(narrower.codec.setting.frm_per_pkt, 8);
    EXPECT_EQ(narrower.codec.setting.enc_fmtp.cnt, kFmtpAutoBitrate + 1);
    EXPECT_FALSE(rate.on_remb(report(30'000)).reset_peer_estimate);
}

TEST(RateControl, SendsTwiceOnlyAgainstModerateLossOnAWidePath) {
    RateControl rate = control();
    EXPECT_EQ(rate.on_report(report(120'000, 0, 18)).resend_pct,
              std::nullopt);  // 7 %, smoothed to 1
    EXPECT_EQ(rate.on_report(report(120'000, 0, 18)).resend_pct, 100);
    EXPECT_EQ(rate.on_report(report(100'000, 0, 18)).resend_pct, std::nullopt);
    EXPECT_EQ(rate.on_report(report(120'000, 0, 255)).resend_pct, std::nullopt);
    EXPECT_EQ(rate.on_report(report(19'000)).resend_pct, 0);
}

TEST(RateControl, LogsWhatThePeerWouldHaveReceivedWithoutLoss) {
    const test::CapturedLog log;
    RateControl rate = control();
    rate.on_report({.peer_sr_ms = 1000, .peer_rx_bytes = 500});
    rate.on_report({.peer_sr_ms = 2000, .peer_rx_bytes = 2500});
    rate.on_report({.tx = {.fract_lost = 128}, .peer_sr_ms = 3000, .peer_rx_bytes = 4500});
    EXPECT_EQ(log.count("remote rx_bitrate: 16000 (16000)"), 1);
    EXPECT_EQ(log.count("remote rx_bitrate: 20000 (32000)"), 1);
}

TEST(RtcpPacing, ReportsOftenWhileTheCallIsYoungOrThePathIsBad) {
    const auto often = AllOf(Ge(950), Le(1049));
    const auto seldom = AllOf(Ge(4500), Le(5499));
    RtcpPacing pacing;
    EXPECT_THAT(pacing.next_interval_msec({.rx = {.pkt = 100}}, 10'000), often);
    EXPECT_THAT(pacing.next_interval_msec({.rx = {.pkt = 191, .loss = 9}}, 10'001), seldom);
    EXPECT_THAT(pacing.next_interval_msec({.rx = {.pkt = 281, .loss = 19}}, 12'000), often);
    EXPECT_THAT(pacing.next_interval_msec({.rx = {.pkt = 281, .loss = 19}}, 13'000), seldom);
    EXPECT_THAT(pacing.next_interval_msec(
                    {.rx = {.pkt = 300, .loss = 19}, .rtt = {.last = 1'000'000}}, 14'000),
                often);
}

}  // namespace
}  // namespace tl_call
