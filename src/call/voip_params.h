// How a call's options become the codec's parameters.
#pragma once

#include <array>
#include <cstdint>

#include "framework/media/codec.h"
#include "protocol/voip_params.h"

namespace tl_call {

struct AudioRate {
    tl_call_audio_caps cap;
    unsigned hz;
    uint8_t payload_type;
};

/// The best first.
inline constexpr std::array<AudioRate, 4> kAudioRates{{
    {TL_CALL_AUDIO_CAP_48000, 48000, 123},
    {TL_CALL_AUDIO_CAP_24000, 24000, 122},
    {TL_CALL_AUDIO_CAP_16000, 16000, 120},
    {TL_CALL_AUDIO_CAP_8000, 8000, 121},
}};

inline constexpr uint32_t kMinBitrate = 6000;

/// Where the codec keeps its format parameters.
enum EncoderFmtp : unsigned { kFmtpComplexity, kFmtpCbr, kFmtpAutoBitrate, kFmtpPacketLoss };
enum DecoderFmtp : unsigned { kFmtpDecoderGain };

/// Opus at the best of the rates, or else at the lowest there is.
pjmedia_codec_info codec_for(tl_call_audio_caps caps);

pj_status_t get_default_codec_param(const pjmedia_codec_info& codec, pjmedia_codec_param* param);

/// Applies each encoder and decoder option that is within its range.
void apply_codec_options(const tl_call_voip_params& options, pjmedia_codec_param& param);

void log_voip_params(const char* title, const tl_call_voip_params& params);

}  // namespace tl_call
