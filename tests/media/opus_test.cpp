/*
 * Tests an Opus codec through its operation table, from opening and changing settings to packing,
 * parsing, decoding and statistics. The fixture feeds it 20 ms frames of one speech signal and
 * keeps count of the position, so packets can be matched to the frames they came from. Where exact
 * output matters, a bare libopus encoder or decoder runs alongside on the same input and must
 * agree byte for byte or sample for sample. Settings are edited in a shared parameter block and
 * take effect through open or modify. The clock is frozen, so averages over time come out exact.
 */
#include <gmock/gmock.h>

#include <map>

#include "framework/media/errors.h"
#include "media/tl_opus_encoder.h"
#include "tests/media/stream_rig.h"
#include "tests/support/captured_log.h"

namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::Samples;
using testing::ElementsAre;

constexpr unsigned kRate = 16000;
constexpr size_t kFrame = 320;

// Allocates the codec but does not open it, so that a test can edit `param` first. The
// destructor's body gives the codec back while the endpoint, a member, still exists.
class OpusCodec : public testing::Test {
public:
    OpusCodec() {
        pj_clock_freeze();
        test::require(pjmedia_codec_mgr_alloc_codec(endpoint.codecs(), &info, &codec));
    }
    ~OpusCodec() override { pjmedia_codec_mgr_dealloc_codec(endpoint.codecs(), codec); }

    void open() { test::require(codec->op->open(codec, &param)); }
    void modify() { test::require(codec->op->modify(codec, &param)); }

    /// The packet that the next frames of speech make, if any. It begins at frame `first_frame`.
    Bytes encode(size_t frames = 1, size_t capacity = 1400) {
        // `position` moves on just after a successful call, so a call that throws leaves it where
        // it was. The speech lasts 6 s, or 300 frames, and a test must stay within that.
        const pjmedia_frame input = pjmedia_audio_frame(
            std::span{speech}.subspan(position * kFrame, frames * kFrame), position * kFrame);
        Bytes packet(capacity);
        pjmedia_frame output{.buf = packet.data()};
        test::require(codec->op->encode(codec, &input, packet.size(), &output));
        position += frames;

        // Output of type none comes with a size of 1. The test sees it as an empty packet, meaning
        // that the frames are held back or silent.
        EXPECT_EQ(output.type == PJMEDIA_FRAME_TYPE_NONE, output.size == 1);
        first_frame = output.timestamp / kFrame;
        packet.resize(output.type == PJMEDIA_FRAME_TYPE_NONE ? 0 : output.size);
        return packet;
    }

    std::vector<Bytes> parse(Bytes packet, pj_status_t expected = PJ_SUCCESS) const {
        std::array<pjmedia_frame, 16> frames{};
        // Goes in as the room in `frames` and comes back as the number of parts found.
        unsigned count = frames.size();
        EXPECT_EQ(codec->op->parse(codec, packet, 7, &count, frames.data()), expected);
        std::vector<Bytes> parts;
        for (const pjmedia_frame& frame : std::span{frames}.first(count)) {
            // The parts are expected 320 samples apart from the start time passed in: 7, 327, 647.
            // Their bytes are copied, because the local packet ends with this call.
            EXPECT_EQ(frame.timestamp, 7 + parts.size() * kFrame);
            parts.emplace_back(frame.bytes().begin(), frame.bytes().end());
        }
        return parts;
    }

    /// An empty packet is a lost one.
    Samples decode(Bytes packet) const {
        Samples pcm(kFrame);
        const pjmedia_frame input{PJMEDIA_FRAME_TYPE_AUDIO, packet.data(), packet.size()};
        pjmedia_frame output{.buf = pcm.data()};
        // Sizes are in bytes here, two to a sample, so a frame is 640. A lost packet still has to
        // yield a full frame.
        test::require(packet.empty() ? codec->op->recover(codec, 2 * kFrame, &output)
                                     : codec->op->decode(codec, &input, 2 * kFrame, &output));
        EXPECT_EQ(output.size, 2 * kFrame);
        return pcm;
    }

    pjmedia_codec_stat stat() const {
        pjmedia_codec_stat stat{};
        test::require(codec->op->get_stat(codec, &stat));
        return stat;
    }

    test::CapturedLog log;
    test::Endpoint endpoint;
    const pjmedia_codec_info info = test::Endpoint::opus(kRate);
    pjmedia_codec_param param = endpoint.defaults(kRate);
    pjmedia_codec* codec = nullptr;
    Samples speech = test::speech(kRate, 6);
    size_t position = 0;
    size_t first_frame = 0;
};

TEST_F(OpusCodec, IsRegisteredOnceAndMakesOnlyWhatOpusCan) {
    pjmedia_codec_opus_config config;
    pjmedia_codec_opus_config_default(&config);
    // The endpoint has registered Opus already; a second registration succeeds but adds no codec.
    // A frame of 25 ms is not among Opus's frame lengths.
    EXPECT_EQ(pjmedia_codec_opus_init2(endpoint.endpt, &config), PJ_SUCCESS);
    EXPECT_EQ(endpoint.codecs()->codecs.size(), 2U);
    config.frame_ms = 25;
    EXPECT_EQ(pjmedia_codec_opus_init2(endpoint.endpt, &config), PJ_EINVAL);

    const auto test_alloc = [&](pjmedia_codec_info wanted) {
        return codec->factory->op->test_alloc(codec->factory, &wanted);
    };
    // Names match whatever their case. 32000 Hz is not a rate that Opus works at.
    EXPECT_EQ(test_alloc({PJMEDIA_TYPE_AUDIO, 0, "OPUS", 12000}), PJ_SUCCESS);
    EXPECT_EQ(test_alloc({PJMEDIA_TYPE_AUDIO, 0, "opus", 32000}), PJMEDIA_CODEC_EUNSUP);
    EXPECT_EQ(test_alloc({PJMEDIA_TYPE_NONE, 0, "opus", 16000}), PJMEDIA_CODEC_EUNSUP);

    param.info.clock_rate = 44100;
    EXPECT_EQ(codec->op->open(codec, &param), PJ_EINVAL);
    pjmedia_codec_stat unused{};
    EXPECT_EQ(codec->op->get_stat(codec, &unused), PJ_EINVAL);
}

TEST_F(OpusCodec, TakesFormatParametersThatAreInRange) {
    // The same setting comes twice: 7 is taken, and 11 is ignored as it lies above 10, so the log
    // shows 7.
    param.setting.enc_fmtp = {
        3, {{{"Encoder_Complexity", "7"}, {"encoder_complexity", "11"}, {"cbr", "1"}}}};
    // The decoder's gain is in 1/256 dB, so -1536 is -6 dB, the drop in level checked at the end
    // of the test.
    param.setting.dec_fmtp.param[0].val = "-1536";
    open();
    EXPECT_EQ(log.count("encoder complexity: 7 (was 9), bitrate: auto, frame length: 20ms, "
                        "sample_rate: 16000, VBR: 0, DTX: 0, FEC: 1, channels: 1, frm_per_pkt: 1; "
                        "decoder gain: -1536, FEC: 1"),
              1U);

    // None of these three is in range: a loss above 100% is ignored, 9 frames per packet is
    // reported, and the bitrate is cut to 32000. A constant 32000 bit/s makes 32000 * 0.02 / 8 =
    // 80 bytes a frame. That the size stays constant shows that cbr outlives a modify that does
    // not mention it.
    param.setting.enc_fmtp = {1, {{{"packet_loss_perc", "150"}}}};
    param.setting.frm_per_pkt = 9;
    param.info.avg_bps = 40000;
    modify();
    EXPECT_EQ(log.count("packet loss"), 0U);
    EXPECT_EQ(log.count("Invalid frm_per_pkt: 9"), 1U);

    Samples heard;
    for (int i = 0; i < 100; ++i) {
        const Bytes packet = encode();
        ASSERT_EQ(packet.size(), 80U) << "a constant 32000 bit/s, the maximum";
        std::ranges::copy(decode(packet), std::back_inserter(heard));
    }
    EXPECT_NEAR(test::level_db(heard), test::level_db({speech.data(), heard.size()}) - 6, 1);
}

// As rate control uses it: each setting changes only when it differs, and the encoder follows.
TEST_F(OpusCodec, ModifiesWhatDiffersAndNothingElse) {
    open();
    param.setting.enc_fmtp = {2, {{{"cbr", "1"}, {"packet_loss_perc", "10"}}}};
    param.info.avg_bps = 16000;
    modify();
    // Repeats the call with nothing changed; the counts of 1 below show that it sets nothing
    // again.
    modify();
    EXPECT_EQ(log.count("Updating VBR setting to: 0"), 1U);
    EXPECT_EQ(log.count("Updating encoder packet loss perc: 10%"), 1U);
    EXPECT_EQ(log.count("Updating bitrate to 16000bps"), 1U);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(encode().size(), 40U) << "a constant 16000 bit/s";

    param.setting.enc_fmtp = {1, {{{"auto_bitrate", "1"}}}};
    modify();
    EXPECT_EQ(log.count("Updating bitrate to auto"), 1U);
    param.setting.enc_fmtp = {1, {{{"cbr", "0"}}}};
    param.info.avg_bps = 5000;
    modify();
    EXPECT_EQ(log.count("Updating VBR setting to: 1"), 1U);
    // Counts by the common start of the line, so the two are the change to 16000 and the one to
    // auto.
    EXPECT_EQ(log.count("Updating bitrate to"), 2U) << "5000 bit/s is out of range";
}

TEST_F(OpusCodec, PacketsEndAt120MsAndTheRestBeginsTheNext) {
    // The hook is a lambda without captures, hence the static counter.
    static int hooked = 0;
    pjmedia_codec_opus_set_packet_hook([](auto, unsigned samples) { hooked += samples == kFrame; });
    // Eight frames are collected, but Opus allows 120 ms, or six frames, in a packet. The eighth
    // call sends 6 and keeps 2; six calls later 2 + 6 make eight again, and the fourteenth sends
    // 6.
    param.setting.frm_per_pkt = 8;
    open();

    std::vector<size_t> sizes;
    while (position < 14)
        sizes.push_back(position == 7 || position == 13 ? parse(encode()).size() : encode().size());
    EXPECT_THAT(sizes, ElementsAre(0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 6));
    EXPECT_EQ(log.count("partial repacketize, rem_frames: 2"), 2U);
    EXPECT_EQ(hooked, 14) << "each frame is encoded once";
}

// Whatever ends a packet, each frame that is not silent is sent once, unchanged, at its own time.
TEST_F(OpusCodec, NoFrameIsLostToSilenceOrAChangeOfSettings) {
    // Silences frames 53 to 97, 0.9 s, long enough for DTX to set in.
    std::fill_n(&speech[53 * kFrame], 45 * kFrame, 0);
    param.setting.vad = true;
    param.setting.frm_per_pkt = 8;
    open();
    const test::BareEncoder bare{param};

    // Maps a frame's index to the frames per packet and the bitrate in force from there on. A jump
    // in bitrate can alter the mode or bandwidth of the frames, and an Opus packet cannot mix
    // those, so packets may have to end early.
    const std::map<size_t, std::pair<uint8_t, uint32_t>> changes = {
        {123, {8, 6000}}, {171, {1, 6000}}, {180, {3, 30000}}, {230, {0, 20000}}};
    std::map<size_t, Bytes> expected;
    std::map<size_t, Bytes> sent;
    while (position < 250) {
        if (const auto change = changes.find(position); change != changes.end()) {
            std::tie(param.setting.frm_per_pkt, param.info.avg_bps) = change->second;
            modify();
            // The bare encoder must change its bitrate before the same frame, or the two streams
            // would part from here on.
            opus_encoder_ctl(bare.state(), OPUS_SET_BITRATE(param.info.avg_bps));
        }
        // Must come before encode, which moves `position` on. A result of a single byte is DTX,
        // which nobody expects to be sent.
        const Bytes frame = bare.encode({&speech[position * kFrame], kFrame});
        if (frame.size() > 1) expected[position] = frame;

        const Bytes packet = encode();
        if (packet.empty()) continue;
        if (position < 171) {
            // By now `position` is one past the newest frame, so a packet of frames 0 to 7 gives 8
            // - 0 = 8. This has to hold after the silence too, or the delay would jump.
            EXPECT_EQ(position - first_frame, 8U) << "all are equally late";
        }
        for (const Bytes& part : parse(packet))
            EXPECT_TRUE(sent.emplace(first_frame++, part).second);
    }
    EXPECT_LT(expected.size(), 230U) << "there was DTX";
    EXPECT_EQ(sent, expected);
}

TEST_F(OpusCodec, JoinsARunAtOnceAsFarAsThereIsRoom) {
    open();
    position = 10;
    EXPECT_EQ(parse(encode(4)).size(), 4U);
    // Nine frames are refused in one call. `position` stays at 14, which the last check of this
    // test relies on.
    EXPECT_THROW(encode(9), std::runtime_error);

    // How many of the five frames fit in 150 bytes depends on the encoder, so a range is accepted.
    // The rest join the next frame: if 3 fit, 2 + 1 = 6 - 3 follow, and they begin at frame 14 + 3
    // = 17.
    const size_t fitted = parse(encode(5, 150)).size();
    EXPECT_THAT(fitted, testing::AllOf(testing::Ge(1U), testing::Le(4U)));
    EXPECT_EQ(parse(encode()).size(), 6 - fitted);
    EXPECT_EQ(first_frame, 14 + fitted);
}

TEST_F(OpusCodec, ParsesPacketsOfOthersWithinItsLimits) {
    open();
    // Ten frames of 10 ms and two bytes each.
    Bytes ten = {0x43, 10};
    ten.resize(22, 0x55);
    EXPECT_THAT(parse(ten),
                testing::AllOf(testing::SizeIs(8), testing::Each(Bytes{0x40, 0x55, 0x55})));
    EXPECT_EQ(log.count("Warning: received frames per packet: 10"), 1U);

    // An Opus frame has at most 1275 bytes, and the first byte makes 1276. Padding up to 1400 has
    // to be stripped again.
    Bytes longest(1276, 0x48);
    EXPECT_THAT(parse(longest), ElementsAre(longest));
    Bytes padded = longest;
    padded.resize(1400);
    ASSERT_EQ(opus_packet_pad(padded.data(), 1276, 1400), OPUS_OK);
    EXPECT_THAT(parse(padded), ElementsAre(longest));

    // 0x49 promises two frames of equal size, but three bytes cannot be halved.
    EXPECT_THAT(parse({0x49, 1, 2, 3}, PJ_EINVAL), testing::IsEmpty()) << "two unequal halves";
    EXPECT_THAT(parse({}, PJ_EINVAL), testing::IsEmpty());
}

TEST_F(OpusCodec, DecodesOneBehindAndRebuildsALostFrameFromTheNext) {
    open();
    param.setting.enc_fmtp.param[3].val = "20";
    param.info.avg_bps = 30000;
    modify();
    std::vector<Bytes> packets;
    while (position < 20) packets.push_back(encode());

    const std::unique_ptr<OpusDecoder, decltype(&opus_decoder_destroy)> bare{
        opus_decoder_create(kRate, 1, nullptr), opus_decoder_destroy};
    // Has to be called in the same order as the codec decodes, since each call changes the
    // decoder's state.
    const auto bare_decode = [&](const Bytes& packet, bool fec) {
        Samples pcm(kFrame);
        EXPECT_GT(opus_decode(bare.get(), packet.data(), packet.size(), pcm.data(), kFrame, fec),
                  0);
        return pcm;
    };
    constexpr size_t kLost = 12;
    for (size_t i = 0; i < packets.size(); ++i) {
        // Each call returns the frame before the packet just given. Call 12 has no packet but
        // still returns frame 11; call 13 rebuilds frame 12 from the redundancy in packet 13, and
        // call 14 decodes packet 13 itself. The first call has no earlier packet and takes the
        // same path with packet 0.
        const bool from_fec = i == 0 || i == kLost + 1;
        ASSERT_EQ(decode(i == kLost ? Bytes{} : packets[i]),
                  bare_decode(packets[from_fec ? i : i - 1], from_fec))
            << i;
    }
    codec->op->close(codec);
    EXPECT_EQ(log.count("fec_cnt: 1, plc_cnt: 2,"), 1U);

    pjmedia_codec* const used = codec;
    // The manager hands out the same codec object again, so opening it must clear the old state.
    // With no packet received, recovery has to give pure silence.
    pjmedia_codec_mgr_dealloc_codec(endpoint.codecs(), codec);
    test::require(pjmedia_codec_mgr_alloc_codec(endpoint.codecs(), &info, &codec));
    EXPECT_EQ(codec, used);
    open();
    EXPECT_EQ(decode({}), Samples(kFrame)) << "nothing is left of the last call";
}

TEST_F(OpusCodec, AveragesTheBitrateOverItsPeriods) {
    open();
    pj_clock_advance(3s);
    // Nothing has changed, so this modify does not end the period.
    modify();
    EXPECT_EQ(stat().avg_target_bitrate, 0U) << "no period has ended";

    param.info.avg_bps = 8000;
    modify();
    pj_clock_advance(1s);
    // The new period at 8000 bit/s is still running and left out. Closing ends it, and the average
    // is weighted by time: (3 * 20000 + 1 * 8000) / 4 = 17000.
    EXPECT_EQ(stat().avg_target_bitrate, 20000U);
    codec->op->close(codec);
    EXPECT_EQ(log.count("avg_target_bitrate: 17000bps"), 1U);
}

// Encoding times are judged in trials of 20. An average of 9 ms is too slow and halves the
// complexity, 10 to 5 to 2, rounded down; 8 ms is fast enough and ends the trials for good.
TEST_F(OpusCodec, HalvesItsComplexityUntilATrialIsFastEnough) {
    const test::BareEncoder encoder{param};
    opus_encoder_ctl(encoder.state(), OPUS_SET_COMPLEXITY(10));
    tl_opus::EncodeTime time;
    const auto complexity_after = [&](int encodes, std::chrono::milliseconds each) {
        for (int i = 0; i < encodes; ++i) {
            tl_opus_update_encode_time(time, encoder.state(), {}, pj_timestamp{each});
        }
        opus_int32 complexity = 0;
        opus_encoder_ctl(encoder.state(), OPUS_GET_COMPLEXITY(&complexity));
        return complexity;
    };
    EXPECT_EQ(complexity_after(19, 9ms), 10);
    EXPECT_EQ(complexity_after(1, 9ms), 5);
    EXPECT_EQ(complexity_after(20, 9ms), 2);
    EXPECT_EQ(complexity_after(20, 8ms), 2);
    EXPECT_EQ(complexity_after(60, 20ms), 2) << "there is no further trial";
    EXPECT_EQ(time.enc_comp_stepdowns, 2U);
    // The average starts anew with each step down, so it covers the last 80 encodes: (20 * 8 + 60
    // * 20) / 80 = 17.
    EXPECT_EQ(time.average_ms(), 17U);
}

}  // namespace
