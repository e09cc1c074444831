// The ringback tone of each country, by its calling code.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tl_call {

struct RingbackTone {
    struct Ring {
        uint16_t on_msec;
        uint16_t off_msec;
    };

    std::string_view country_code;
    uint16_t freq1;               ///< Hz
    uint16_t freq2;               ///< Hz, sounding together with the first; 0 for a single tone
    std::array<Ring, 4> cadence;  ///< up to the first zero; a tone without any is steady
};

/// The tone of the country whose code begins the peer id, or else that of code 1.
const RingbackTone& lookup_ringback_tone(std::string_view peer_jid);

/// Every country's, in the order of their codes as text; code 1 first.
std::span<const RingbackTone> ringback_tones();

}  // namespace tl_call
