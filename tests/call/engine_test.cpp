// What the engine keeps between calls, and the tables and rules that a call is set up from.

#include <gmock/gmock.h>

#include <map>
#include <numeric>
#include <set>
#include <sstream>
#include <tuple>

#include "call/action_log.h"
#include "call/ringback_table.h"
#include "call/sound_clip.h"
#include "call/sound_setup.h"
#include "call/stream_log.h"
#include "call/voip_params.h"
#include "tests/call/phone.h"
#include "tests/support/captured_log.h"

namespace tl_call {
namespace {

using test::Phone;
using testing::EndsWith;
using testing::MatchesRegex;

tl_call_voip_params default_params() {
    tl_call_voip_params params;
    EXPECT_EQ(tl_call_get_default_voip_params(&params), PJ_SUCCESS);
    return params;
}

TEST(Engine, StartsOnceAndMayStartAgainAfterItStopped) {
    const test::CapturedLog log;
    for (size_t life = 1; life <= 2; ++life) {
        EXPECT_EQ(tl_call_end(true), TL_CALL_ENOTINITIALIZED);
        const Phone phone;
        EXPECT_EQ(voip_init(), PJ_SUCCESS);
        EXPECT_EQ(log.count("priority set failed for AMR"), life);
        EXPECT_EQ(log.count("priority set failed for Opus"), 0);
        EXPECT_STREQ(StatusText(TL_CALL_ENOTACTIVE).c_str(), "ERROR: Call not active");

        const std::vector<uint8_t> clip(1024);
        EXPECT_EQ(tl_call_load_sound_clip(std::span{clip}.first(1023)), PJ_EINVAL);
        EXPECT_EQ(tl_call_load_sound_clip(clip), PJ_SUCCESS);
        EXPECT_EQ(tl_call_load_sound_clip(clip), PJ_EEXISTS);
        EXPECT_EQ(tl_call_start(test::kPeer, test::kCallId), PJ_SUCCESS);  // and left running
    }
}

TEST(Engine, TakesAllTheCryptoOperationsOrNone) {
    Phone phone;
    phone.use_diffie_hellman();
    const auto offered_key_length = [&] {
        tl_call_start(test::kPeer, test::kCallId);
        tl_call_end(false);
        return phone.last_sent<tl_call_msg_offer>().key_len;
    };
    tl_call_crypto_ops ops{.free_context = [](void*) {}};
    EXPECT_EQ(tl_call_set_crypto_ops(&ops), PJ_EINVAL);
    EXPECT_EQ(offered_key_length(), 192);
    ops = {};
    EXPECT_EQ(tl_call_set_crypto_ops(&ops), PJ_SUCCESS);
    EXPECT_EQ(offered_key_length(), 30);
}

TEST(Keys, BothSidesTakeTheirHalvesOfTheSecret) {
    const Phone phone;
    const tl_call_crypto_ops ops{[](uint8_t*, int* length, void** context, void*) {
                                     return *length = 192, *context = length, 0;
                                 },
                                 [](const uint8_t*, int, void*, uint8_t* secret, int*, void*) {
                                     return std::iota(secret, secret + 192, uint8_t{0}), 0;
                                 },
                                 [](void*) {}, [](uint8_t*, int, void*) { return -1; }};
    ASSERT_EQ(tl_call_set_crypto_ops(&ops), PJ_SUCCESS);

    Keys caller{.dh_used = true};
    Keys callee;
    ASSERT_EQ(take_answer_key(caller, {}, 192), KeyAgreement::agreed);
    ASSERT_EQ(take_offer_key(callee, {}, 192), KeyAgreement::agreed);
    EXPECT_EQ(caller.local_srtp_key.front(), 132);
    EXPECT_EQ(caller.remote_srtp_key.front(), 162);
    EXPECT_EQ(callee.local_srtp_key, caller.remote_srtp_key);
    EXPECT_EQ(callee.remote_srtp_key, caller.local_srtp_key);

    release_keys(callee);
    EXPECT_EQ(callee.local_srtp_key, SrtpKey{});

    // The client's random bytes fail here, so the key is the system's.
    ASSERT_EQ(take_offer_key(callee, {}, 30), KeyAgreement::agreed);
    EXPECT_NE(callee.local_srtp_key, SrtpKey{});
}

TEST(ActionLog, TellsTheStoryOfTheLatestCall) {
    const Phone phone;
    action_log_add("from an earlier call");
    ASSERT_EQ(test::receive(test::offer_from_peer()), PJ_SUCCESS);
    ASSERT_EQ(tl_call_reject(), PJ_SUCCESS);

    std::array<char, 1024> text;
    EXPECT_EQ(tl_call_dump_action_log(text, 12), 10);
    std::string without_times;
    std::istringstream lines{text.data()};
    for (std::string line; getline(lines, line);) without_times += line.substr(9) + '\n';
    EXPECT_EQ(without_times,
              "rcv MESSAGE:  Offer\n"
              "EVENT: Call state changed\n"
              "      new state ReceivedCall\n"
              "snd MESSAGE:  Preaccept\n"
              "EVENT: Call offer received\n"
              "ACTION reject call offer\n"
              "snd MESSAGE:  Reject\n"
              "EVENT: Call is ending\n"
              "EVENT: Call state changed\n"
              "      new state None\n");
}

TEST(ActionLog, KeepsTheNewestLinesWithinTheirBounds) {
    const test::CapturedLog quiet;
    action_log_clear();
    for (int line = 1; line <= 130; ++line) action_log_printf("line %d", line);
    std::vector<char> text(200 * 80);
    EXPECT_EQ(tl_call_dump_action_log(text, 200), 128);
    EXPECT_THAT(text.data(), MatchesRegex("[0-9:]{8} line 3\n.* line 130\n"));

    action_log_add(std::string(200, 'x').c_str());
    EXPECT_EQ(tl_call_dump_action_log(std::span{text}.first(160), 8), 1);
    EXPECT_THAT(text.data(), EndsWith(" " + std::string(70, 'x')));
}

TEST(Options, TheDefaultsComeFromTheCodec) {
    const Phone phone;
    const test::CapturedLog log;
    const tl_call_voip_params params = default_params();
    const auto& [aec, agc, ns, high_pass, encoder, decoder, audio_caps, no_cng, abtest, rate] =
        params;
    const std::pair<const char*, int64_t> fields[] = {
        {"aec.enable", aec.enable},
        {"aec.algo", aec.algo},
        {"aec.offset", aec.offset},
        {"aec.tail", aec.tail},
        {"aec.mode", aec.mode},
        {"aec.aecm_routing", aec.aecm_routing},
        {"aec.aecm_cng", aec.aecm_cng},
        {"agc.enable", agc.enable},
        {"agc.mode", agc.mode},
        {"agc.tgt_level", agc.tgt_level},
        {"agc.comp_gain", agc.comp_gain},
        {"agc.lim_en", agc.lim_en},
        {"ns.enable", ns.enable},
        {"ns.mode", ns.mode},
        {"high_pass", high_pass},
        {"encoder.complexity", encoder.complexity},
        {"encoder.cbr", encoder.cbr},
        {"encoder.dtx", encoder.dtx},
        {"encoder.fec", encoder.fec},
        {"encoder.bitrate", encoder.bitrate},
        {"decoder.gain", decoder.gain},
        {"decoder.fec", decoder.fec},
        {"audio_caps", audio_caps},
        {"no_cng", no_cng},
        {"abtest", abtest[0]},
        {"rate_control.disable_rate_control", rate.disable_rate_control},
        {"rate_control.frames_per_packet", rate.frames_per_packet},
        {"rate_control.rcminrtt", rate.rcminrtt},
        {"rate_control.rcmaxrtt", rate.rcmaxrtt},
        {"rate_control.init_bitrate", rate.init_bitrate},
    };
    const std::map<std::string_view, int64_t> expected = {
        {"aec.offset", 100},       {"aec.tail", 64},    {"aec.mode", 2},
        {"aec.aecm_routing", 3},   {"aec.aecm_cng", 1}, {"agc.tgt_level", 3},
        {"agc.comp_gain", 9},      {"agc.lim_en", 1},   {"ns.mode", 1},
        {"encoder.complexity", 1}, {"encoder.fec", 1},  {"decoder.fec", 1},
        {"audio_caps", 3},
    };
    for (const auto& [name, value] : fields) {
        EXPECT_EQ(value, expected.contains(name) ? expected.at(name) : 0) << name;
    }
    EXPECT_TRUE(text_of(abtest).empty());
    EXPECT_EQ(
        log.count(
            "Default voip params: cng:1, audio_caps:3, encoder: [complexity:1, cbr:0, dtx:0, bitrate:0, fec: 1], rate control: [disable_rate_control: 0, frames_per_packet: 0, rcminrtt: 0, rcmaxrtt: 0, init_bitrate: 0], decoder: [gain:0, fec: 1], aec: [enable:0, algo:0, tail:64], agc: [enable:0, tgt_level:3, comp_gain:9, lim_en:1], abtest: ''"),
        1);
}

TEST(Options, ReachTheCodecOnlyWithinTheirRanges) {
    const Phone phone;
    const auto codec_with = [](tl_call_encoder_params encoder, tl_call_decoder_params decoder) {
        pjmedia_codec_param codec{};
        get_default_codec_param(codec_for(3), &codec);
        apply_codec_options({.encoder = encoder, .decoder = decoder}, codec);
        const auto& setting = codec.setting;
        std::string text = std::to_string(codec.info.avg_bps);
        for (const auto& it : setting.enc_fmtp.entries().first(3)) (text += " ") += it.val.view();
        (text += " ") += setting.dec_fmtp.param[0].val.view();
        for (const bool on : {setting.vad, setting.enc_fec, setting.dec_fec})
            text += on ? " on" : " off";
        return text;
    };
    const std::string untouched = codec_with({0, 2, 2, 2, 0}, {0, 2});
    EXPECT_EQ(codec_with({11, 9, 9, 9, 5999}, {40'000, 9}), untouched);
    EXPECT_EQ(codec_with({0, 2, 2, 2, 51'001}, {-32'769, 2}), untouched);
    EXPECT_EQ(codec_with({10, 1, 1, 0, 6000}, {-32'768, 0}), "6000 10 1 0 -32768 on off off");
    EXPECT_EQ(codec_with({1, 0, 0, 1, 51'000}, {5, 1}), "51000 1 0 0 5 off on on");
    EXPECT_THAT(codec_with({1, 0, 0, 1, -1}, {}), EndsWith(" 1 0 1 0 off on off"));

    for (const auto& [caps, pt] : {std::pair{3, 120}, {1, 121}, {16, 121}, {6, 122}, {12, 123}}) {
        EXPECT_EQ(codec_for(caps).pt, pt);
    }
}

TEST(Options, BecomeTheEchoOptionsWord) {
    const Phone phone;
    constexpr auto kOn = TL_CALL_EFFECT_SOFTWARE;
    using Params = tl_call_voip_params;
    const std::pair<Params, uint64_t> cases[] = {
        {{}, 0},
        {{.aec = {TL_CALL_EFFECT_PLATFORM, TL_CALL_AEC_SPEEX}, .agc = {TL_CALL_EFFECT_PLATFORM}},
         0},
        {{.aec = {kOn, TL_CALL_AEC_NONE}}, 0},
        {{.aec = {kOn, TL_CALL_AEC_SPEEX}}, 0x41},
        {{.aec = {kOn, TL_CALL_AEC_SUPPRESSOR}}, 0x42},
        {{.aec = {kOn, TL_CALL_AEC_WEBRTC, 0x10064, 0, 7}}, 0x64'0000'2044},
        {{.aec = {kOn, TL_CALL_AEC_WEBRTC, 0, 0, 0x101}}, 0x1044},
        {{.aec = {kOn, TL_CALL_AEC_WEBRTC_MOBILE, 100, 0, 0, 9, 1}}, 0xB048},
        {{.agc = {kOn, 0, 3, 9, 1}}, 0x18990040},
        {{.agc = {kOn, 0, 20, 9, 1}}, 0xA0990040},
        {{.agc = {kOn, 6, 32, 91, 2}}, 0x50040},
        {{.ns = {kOn, 4}}, 0x640},
        {{.ns = {kOn, 3}, .high_pass = 1}, 0xF40},
    };
    for (const auto& it : cases) {
        EXPECT_EQ(echo_options_for(it.first, 16000), it.second) << &it - cases;
        EXPECT_EQ(echo_options_for(it.first, 48000), 0);
    }
}

std::vector<std::pair<uint16_t, uint16_t>> rings_of(const RingbackTone& tone) {
    std::vector<std::pair<uint16_t, uint16_t>> rings;
    for (const RingbackTone::Ring& ring : tone.cadence) {
        if (ring.on_msec == 0 && ring.off_msec == 0) break;
        rings.emplace_back(ring.on_msec, ring.off_msec);
    }
    return rings;
}

TEST(Ringback, EachCallingCodeHasOneToneThatAnEarpieceCanPlay) {
    const std::span<const RingbackTone> tones = ringback_tones();
    EXPECT_EQ(tones.size(), 151U);
    std::set<std::string_view> codes;
    for (const RingbackTone& tone : tones) {
        const std::string_view code = tone.country_code;
        SCOPED_TRACE(code);
        EXPECT_TRUE(codes.insert(code).second) << "twice";
        EXPECT_THAT(std::string{code}, MatchesRegex("[1-9][0-9]?[0-9]?"));
        // Whatever follows the code, and whatever other code is a part of it, it is this tone.
        for (const std::string_view number : {"", "0", "1234567", "99999999"}) {
            EXPECT_EQ(&lookup_ringback_tone(std::string{code} + std::string{number}), &tone);
        }
        // An earpiece gives out little below 300 Hz or above 3400 Hz.
        const auto audible = [](unsigned hz) { return hz >= 300 && hz <= 3400; };
        EXPECT_TRUE(audible(tone.freq1) || audible(tone.freq2))
            << tone.freq1 << " + " << tone.freq2 << " Hz";
        for (const auto& [on_msec, off_msec] : rings_of(tone)) EXPECT_GT(on_msec, 0) << off_msec;
    }
}

TEST(Ringback, TheTonesThatAreDescribedInWords) {
    using Rings = std::vector<std::pair<uint16_t, uint16_t>>;
    const std::tuple<std::string_view, uint16_t, uint16_t, Rings> cases[] = {
        // North America: 440 + 480 Hz, 2 s on, 4 s off; and every number of its own code.
        {"12125550123", 440, 480, {{2000, 4000}}},
        // No code begins 212: the tone of code 1.
        {"212555", 440, 480, {{2000, 4000}}},
        // Germany: 425 Hz, one short ring and two long ones.
        {"4930123456", 425, 0, {{250, 4000}, {1000, 4000}, {1000, 4000}}},
        // A steady 400 Hz.
        {"255222", 400, 0, {}},
        // Four rings, the last short.
        {"254700", 425, 0, {{1000, 4000}, {1000, 2000}, {1000, 5000}, {400, 200}}},
    };
    for (const auto& [peer, freq1, freq2, rings] : cases) {
        const RingbackTone& tone = lookup_ringback_tone(peer);
        EXPECT_EQ(std::tuple(tone.freq1, tone.freq2, rings_of(tone)),
                  std::tuple(freq1, freq2, rings))
            << peer;
    }
}

TEST(Ringback, IsLookedUpByTheCallingCode) {
    EXPECT_EQ(lookup_ringback_tone("4930").cadence[2].off_msec, 4000);
    EXPECT_EQ(lookup_ringback_tone("254700").cadence[3].on_msec, 400);
    EXPECT_EQ(lookup_ringback_tone("998").country_code, "1");
    EXPECT_EQ(lookup_ringback_tone("").freq2, 480);

    // A country without a cadence has a steady tone. One whose own tone lies below what an
    // earpiece plays rings at 425 Hz.
    Phone phone;
    const std::tuple<std::string_view, size_t, double> rings[] = {
        {"255123", 15 * 50, 400}, {"213555", 15, 425}, {"993555", 15, 425}};
    for (const auto& [peer, frames, frequency] : rings) {
        ASSERT_EQ(tl_call_start(peer, test::kCallId), PJ_SUCCESS);
        ASSERT_EQ(test::receive(test::relay_info_from_server()), PJ_SUCCESS);
        phone.device.step(frames);
        EXPECT_TRUE(test::hears(phone.device, frequency)) << peer;
        ASSERT_EQ(tl_call_end(true), PJ_SUCCESS);
    }
}

TEST(SoundClip, FadesInFromNothing) {
    std::vector<int16_t> samples(16384, -1000);
    apply_fade_in(samples);
    EXPECT_THAT((std::array{samples[0], samples[8192], samples[16383]}),
                testing::ElementsAre(0, -500, -999));
}

TEST(StreamLog, KeepsTheLeadingZerosOfARate) {
    EXPECT_STREQ(format_rate(999).data(), "999");
    EXPECT_STREQ(format_rate(1050).data(), "1.050K");
    EXPECT_STREQ(format_rate(2'000'500).data(), "2.000500M");
}

}  // namespace
}  // namespace tl_call
