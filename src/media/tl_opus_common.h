// What the two halves of the Opus codec share.
#pragma once

#include <opus.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "framework/base/pool.h"
#include "framework/media/codec.h"

namespace tl_opus {

inline constexpr char kSender[] = "tl_opus";

inline constexpr unsigned kMaxFramesPerPacket = 8;

/// The TOC byte and the longest frame that RFC 6716 allows. The bitrate gives no smaller bound: it
/// is only an average.
inline constexpr size_t kMaxFrameSize = 1 + 1275;

/// One frame, as a packet of its own.
struct Frame {
    std::array<uint8_t, kMaxFrameSize> buffer;
    size_t size;

    std::span<uint8_t> bytes() { return std::span{buffer}.first(size); }
};

/// A format parameter and the values that it may have.
struct FormatKey {
    std::string_view name;
    int min;
    int max;

    /// The last value of this key that is in range.
    std::optional<int> find_in(const pjmedia_codec_fmtp& fmtp) const;
};

inline constexpr FormatKey kEncoderComplexity{"encoder_complexity", 1, 10};
inline constexpr FormatKey kCbr{"cbr", 0, 1};
inline constexpr FormatKey kAutoBitrate{"auto_bitrate", 0, 1};
inline constexpr FormatKey kPacketLossPerc{"packet_loss_perc", 0, 100};
inline constexpr FormatKey kDecoderGain{"decoder_gain", INT16_MIN, INT16_MAX};

inline unsigned samples_per_frame(const pjmedia_codec_param& param) {
    return param.info.clock_rate * param.info.frm_ptime / 1000;
}

/// Memory for one of the library's states, whose sizes are known only at run time. Null for a size
/// of 0, which is how the library refuses a channel count.
template <typename State>
State* make_state(pj_pool_t* pool, int size) {
    if (size <= 0) return nullptr;
    return reinterpret_cast<State*>(pool->make_array<std::byte>(size).data());
}

}  // namespace tl_opus
