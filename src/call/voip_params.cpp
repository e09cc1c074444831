/*
 * Turns a call's options into the codec's parameters, and reads the codec's defaults back as
 * options. A caller picks a codec with `codec_for`, fetches its parameters with
 * `get_default_codec_param` and then overlays the options with `apply_codec_options`, which leaves
 * a value alone wherever the option is outside its range. The codec's format parameters are text,
 * so numbers pass through `number_in` and `set_number` on their way out and in.
 */
#include "call/voip_params.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "call/engine.h"
#include "call/log.h"

namespace tl_call {
namespace {

constexpr int kMaxComplexity = 10;
constexpr int32_t kMaxFixedBitrate = 51'000;

/// All but those that the codec decides.
constexpr tl_call_voip_params kDefaultParams{
    .aec = {.offset = 100, .tail = 64, .mode = 2, .aecm_routing = 3, .aecm_cng = 1},
    .agc = {.tgt_level = 3, .comp_gain = 9, .lim_en = 1},
    .ns = {.mode = 1},
    .audio_caps = kDefaultAudioCaps,
};

// Text that does not begin with a number, or whose number overflows an int, leaves the 0 in place;
// trailing characters are ignored, so "12x" gives 12.
int number_in(const pjmedia_codec_fmtp& fmtp, unsigned index) {
    const std::string_view text = fmtp.param[index].val.view();
    int number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

void set_number(pjmedia_codec_fmtp& fmtp, unsigned index, int number) {
    fmtp.param[index].val = pjmedia_fmtp_value::decimal(number);
}

// 0 turns the setting off and 1 turns it on; any other value, such as 2, keeps what the codec had.
void apply_switch(uint8_t option, bool& setting) {
    if (option <= 1) setting = option == 1;
}

}  // namespace

pjmedia_codec_info codec_for(tl_call_audio_caps caps) {
    // The search stops one short of the end, so a miss yields the last entry and the result can
    // always be dereferenced. Caps of 24000 and 16000 together give 24000, the earlier entry; caps
    // of 0 give 8000.
    const auto rate = std::find_if(kAudioRates.begin(), kAudioRates.end() - 1,
                                   [&](const AudioRate& it) { return (caps & it.cap) != 0; });
    return {PJMEDIA_TYPE_AUDIO, rate->payload_type, "opus", rate->hz, kChannelCount};
}

pj_status_t get_default_codec_param(const pjmedia_codec_info& codec, pjmedia_codec_param* param) {
    return pjmedia_codec_mgr_get_default_param(pjmedia_endpt_get_codec_mgr(media_endpoint()),
                                               &codec, param);
}

// `param` must already hold the codec's defaults, since every option that is skipped relies on the
// value found there.
void apply_codec_options(const tl_call_voip_params& options, pjmedia_codec_param& param) {
    const tl_call_encoder_params& encoder = options.encoder;
    pjmedia_codec_fmtp& fmtp = param.setting.enc_fmtp;
    if (encoder.complexity >= 1 && encoder.complexity <= kMaxComplexity) {
        set_number(fmtp, kFmtpComplexity, encoder.complexity);
    }
    if (encoder.cbr <= 1) set_number(fmtp, kFmtpCbr, encoder.cbr);
    apply_switch(encoder.dtx, param.setting.vad);
    apply_switch(encoder.fec, param.setting.enc_fec);
    // Three outcomes: -1 hands the rate to the codec, 32000 fixes it there, and a value such as 0
    // or 60000 matches neither branch, so both the automatic flag and the average rate stay as
    // they were.
    if (encoder.bitrate < 0) {
        set_number(fmtp, kFmtpAutoBitrate, 1);
    } else if (encoder.bitrate >= int32_t{kMinBitrate} && encoder.bitrate <= kMaxFixedBitrate) {
        set_number(fmtp, kFmtpAutoBitrate, 0);
        param.info.avg_bps = static_cast<uint32_t>(encoder.bitrate);
        // As the stream does with its own copy: a rate above the codec's usual ceiling lifts it.
        param.info.max_bps = std::max(param.info.max_bps, param.info.avg_bps);
    }

    // 0 means no change, and a gain that does not fit in 16 bits, such as 40000, is dropped rather
    // than cut down.
    if (const int32_t gain = options.decoder.gain; gain != 0 && std::in_range<int16_t>(gain)) {
        set_number(param.setting.dec_fmtp, kFmtpDecoderGain, gain);
    }
    apply_switch(options.decoder.fec, param.setting.dec_fec);
    param.info.frm_ptime = kPtimeMsec;
}

void log_voip_params(const char* title, const tl_call_voip_params& params) {
    const auto& encoder = params.encoder;
    const auto& rate = params.rate_control;
    const auto& aec = params.aec;
    const auto& agc = params.agc;
    CALL_LOG(
        4,
        "%s: cng:%d, audio_caps:%x, encoder: [complexity:%d, cbr:%d, dtx:%d, bitrate:%d, fec: %d], rate control: [disable_rate_control: %d, frames_per_packet: %d, rcminrtt: %d, rcmaxrtt: %d, init_bitrate: %d], decoder: [gain:%d, fec: %d], aec: [enable:%d, algo:%d, tail:%d], agc: [enable:%d, tgt_level:%d, comp_gain:%d, lim_en:%d], abtest: '%s'",
        title, !params.no_cng, static_cast<unsigned>(params.audio_caps), encoder.complexity,
        encoder.cbr, encoder.dtx, encoder.bitrate, encoder.fec, rate.disable_rate_control,
        rate.frames_per_packet, rate.rcminrtt, rate.rcmaxrtt, rate.init_bitrate,
        params.decoder.gain, params.decoder.fec, aec.enable, aec.algo, aec.tail, agc.enable,
        agc.tgt_level, agc.comp_gain, agc.lim_en, printable(params.abtest).c_str());
}

}  // namespace tl_call

// A failure before the assignment leaves `*params` untouched; if the codec lookup fails, it
// already holds the fixed defaults.
pj_status_t tl_call_get_default_voip_params(tl_call_voip_params* params) {
    using namespace tl_call;
    if (!params) return PJ_EINVAL;
    if (const pj_status_t status = voip_init()) return status;
    register_external_thread();

    *params = kDefaultParams;
    pjmedia_codec_param codec{};
    if (const pj_status_t status =
            get_default_codec_param(codec_for(TL_CALL_AUDIO_CAP_16000), &codec)) {
        CALL_LOG(1, "Error: could not retrieve codec params");
        return status;
    }
    // The switches come from bools and so are 0 or 1, the two values that `apply_switch` acts on
    // when the options are applied again.
    params->encoder = {
        .complexity = static_cast<uint8_t>(number_in(codec.setting.enc_fmtp, kFmtpComplexity)),
        .cbr = static_cast<uint8_t>(number_in(codec.setting.enc_fmtp, kFmtpCbr)),
        .dtx = codec.setting.vad,
        .fec = codec.setting.enc_fec,
    };
    params->decoder = {.gain = number_in(codec.setting.dec_fmtp, kFmtpDecoderGain),
                       .fec = codec.setting.dec_fec};
    log_voip_params("Default voip params", *params);
    return PJ_SUCCESS;
}
