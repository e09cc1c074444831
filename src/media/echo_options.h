// The echo options word: what call control asks of the sound port's echo processing. Its low half
// holds the option bits below, its high half the echo latency in ms.
#pragma once

#include <cstdint>

enum pjmedia_echo_flag : uint32_t {
    /// The algorithm. Any value that has no name here selects the echo suppressor.
    PJMEDIA_ECHO_ALGO_MASK = 15,
    PJMEDIA_ECHO_DEFAULT = 0,  ///< the WebRTC back-end, without an echo canceller
    PJMEDIA_ECHO_SPEEX = 1,
    PJMEDIA_ECHO_SIMPLE = 2,  ///< the echo suppressor
    PJMEDIA_ECHO_WEBRTC_AEC = 4,
    PJMEDIA_ECHO_WEBRTC_AECM = 8,

    PJMEDIA_ECHO_USE_SIMPLE_FIFO = 0x20,  ///< the played frames are never time-stretched
    PJMEDIA_ECHO_USE_SW_ECHO = 0x40,      ///< even if the device can cancel echo itself

    PJMEDIA_ECHO_WEBRTC_HPF = 0x100,
    PJMEDIA_ECHO_WEBRTC_NS = 0x200,
    PJMEDIA_ECHO_WEBRTC_AECM_CNG = 0x8000,
    PJMEDIA_ECHO_WEBRTC_AGC = 0x10000,
    PJMEDIA_ECHO_WEBRTC_AGC_LIMITER = 0x80000,
};

/// 2 bits: 0 mild, 1 medium, 2 aggressive.
inline constexpr unsigned PJMEDIA_ECHO_WEBRTC_NS_POLICY_SHIFT = 10;
/// 3 bits: the AEC's suppression level, 0 to 2, or the AECM's routing mode, 0 to 4.
inline constexpr unsigned PJMEDIA_ECHO_WEBRTC_EC_MODE_SHIFT = 12;
/// 2 bits: 1 adaptive digital, anything else adaptive analog.
inline constexpr unsigned PJMEDIA_ECHO_WEBRTC_AGC_MODE_SHIFT = 17;
/// 7 bits: the compression gain in dB; above 90, the gain control's default.
inline constexpr unsigned PJMEDIA_ECHO_WEBRTC_AGC_GAIN_SHIFT = 20;
/// 5 bits: the target level in dB below full scale.
inline constexpr unsigned PJMEDIA_ECHO_WEBRTC_AGC_TARGET_SHIFT = 27;

constexpr uint64_t pjmedia_echo_options_word(uint32_t option_bits, uint32_t latency_ms) {
    return uint64_t{latency_ms} << 32 | option_bits;
}

constexpr uint32_t pjmedia_echo_option_bits(uint64_t word) {
    return static_cast<uint32_t>(word);
}

/// Only the low 16 bits of the latency count.
constexpr uint16_t pjmedia_echo_latency_ms(uint64_t word) {
    return static_cast<uint16_t>(word >> 32);
}
