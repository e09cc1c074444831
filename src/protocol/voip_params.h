// The options of one call. The record travels inside the Offer and the RelayInfo, so it is packed
// and little-endian.
//
// No reader refuses a record: a value outside the range given here leaves that setting at its
// default.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "records hold integers as the CPU does");

/// A bit set of sampling rates.
using tl_call_audio_caps = int32_t;
inline constexpr tl_call_audio_caps TL_CALL_AUDIO_CAP_8000 = 1;
inline constexpr tl_call_audio_caps TL_CALL_AUDIO_CAP_16000 = 2;
inline constexpr tl_call_audio_caps TL_CALL_AUDIO_CAP_24000 = 4;
inline constexpr tl_call_audio_caps TL_CALL_AUDIO_CAP_48000 = 8;

/// Who does the work of echo cancellation, gain control or noise suppression.
enum tl_call_effect : int32_t {
    TL_CALL_EFFECT_OFF = 0,
    TL_CALL_EFFECT_SOFTWARE = 1,
    TL_CALL_EFFECT_PLATFORM = 2,
};

enum tl_call_aec_algo : int32_t {
    TL_CALL_AEC_NONE = 0,
    TL_CALL_AEC_SPEEX = 1,
    TL_CALL_AEC_WEBRTC = 2,
    TL_CALL_AEC_WEBRTC_MOBILE = 3,
    TL_CALL_AEC_SUPPRESSOR = 4,
};

struct [[gnu::packed]] tl_call_aec_params {
    tl_call_effect enable;
    tl_call_aec_algo algo;
    int32_t offset;        ///< WebRTC delay offset in ms; the low 16 bits count
    int32_t tail;          ///< echo tail in ms; more than 1000 counts as 1000
    int32_t mode;          ///< WebRTC suppression level: a low byte of 0 or 1, anything else is 2
    int32_t aecm_routing;  ///< mobile routing mode: a low byte of 0 to 4, anything else is 3
    uint8_t aecm_cng;      ///< mobile comfort noise, on unless 0
};

struct [[gnu::packed]] tl_call_agc_params {
    tl_call_effect enable;
    uint8_t mode;       ///< the low two bits count; 0 leaves the back-end's default
    uint8_t tgt_level;  ///< at most 31
    uint8_t comp_gain;  ///< at most 90
    uint8_t lim_en;     ///< the limiter is on only at exactly 1
};

struct [[gnu::packed]] tl_call_ns_params {
    tl_call_effect enable;
    int32_t mode;  ///< a low byte of 0 to 3, anything else is 1
};

struct [[gnu::packed]] tl_call_encoder_params {
    uint8_t complexity;  ///< 1 to 10
    uint8_t cbr;         ///< 0 or 1
    uint8_t dtx;         ///< 0 or 1
    uint8_t fec;         ///< 0 or 1
    int32_t bitrate;     ///< 6000 to 51000 bit/s, or negative to let the codec choose
};

struct [[gnu::packed]] tl_call_decoder_params {
    int32_t gain;  ///< -32768 to 32767, and not 0
    uint8_t fec;   ///< 0 or 1
};

struct [[gnu::packed]] tl_call_rate_control_params {
    uint8_t disable_rate_control;
    uint8_t frames_per_packet;  ///< 1 to 8 fixes it; anything else lets the rate control choose
    int32_t rcminrtt;           ///< ms, 0 for no bound
    int32_t rcmaxrtt;           ///< ms, 0 for no bound
    int32_t init_bitrate;       ///< bit/s; 0 or less derives it from the codec's default
};

struct [[gnu::packed]] tl_call_voip_params {
    tl_call_aec_params aec;
    tl_call_agc_params agc;
    tl_call_ns_params ns;
    uint8_t high_pass;
    tl_call_encoder_params encoder;
    tl_call_decoder_params decoder;
    tl_call_audio_caps audio_caps;
    uint8_t no_cng;               ///< 1 turns comfort noise off
    std::array<char, 32> abtest;  ///< the A/B test bucket; read it with `text_of`
    tl_call_rate_control_params rate_control;
};

static_assert(sizeof(tl_call_voip_params) == 106);
static_assert(offsetof(tl_call_voip_params, aec.enable) == 0);
static_assert(offsetof(tl_call_voip_params, aec.algo) == 4);
static_assert(offsetof(tl_call_voip_params, aec.offset) == 8);
static_assert(offsetof(tl_call_voip_params, aec.tail) == 12);
static_assert(offsetof(tl_call_voip_params, aec.mode) == 16);
static_assert(offsetof(tl_call_voip_params, aec.aecm_routing) == 20);
static_assert(offsetof(tl_call_voip_params, aec.aecm_cng) == 24);
static_assert(offsetof(tl_call_voip_params, agc.enable) == 25);
static_assert(offsetof(tl_call_voip_params, agc.mode) == 29);
static_assert(offsetof(tl_call_voip_params, agc.tgt_level) == 30);
static_assert(offsetof(tl_call_voip_params, agc.comp_gain) == 31);
static_assert(offsetof(tl_call_voip_params, agc.lim_en) == 32);
static_assert(offsetof(tl_call_voip_params, ns.enable) == 33);
static_assert(offsetof(tl_call_voip_params, ns.mode) == 37);
static_assert(offsetof(tl_call_voip_params, high_pass) == 41);
static_assert(offsetof(tl_call_voip_params, encoder.complexity) == 42);
static_assert(offsetof(tl_call_voip_params, encoder.cbr) == 43);
static_assert(offsetof(tl_call_voip_params, encoder.dtx) == 44);
static_assert(offsetof(tl_call_voip_params, encoder.fec) == 45);
static_assert(offsetof(tl_call_voip_params, encoder.bitrate) == 46);
static_assert(offsetof(tl_call_voip_params, decoder.gain) == 50);
static_assert(offsetof(tl_call_voip_params, decoder.fec) == 54);
static_assert(offsetof(tl_call_voip_params, audio_caps) == 55);
static_assert(offsetof(tl_call_voip_params, no_cng) == 59);
static_assert(offsetof(tl_call_voip_params, abtest) == 60);
static_assert(offsetof(tl_call_voip_params, rate_control.disable_rate_control) == 92);
static_assert(offsetof(tl_call_voip_params, rate_control.frames_per_packet) == 93);
static_assert(offsetof(tl_call_voip_params, rate_control.rcminrtt) == 94);
static_assert(offsetof(tl_call_voip_params, rate_control.rcmaxrtt) == 98);
static_assert(offsetof(tl_call_voip_params, rate_control.init_bitrate) == 102);
