// The figures that a connected call's stream gives its field statistics: from one snapshot of the
// stream's statistics, and from its codec and jitter buffer when they could be read.
#pragma once

#include <optional>

#include "call/field_stats.h"
#include "media/stream.h"

namespace tl_call {

struct StreamFigures {
    pjmedia_rtcp_stat stat;
    std::optional<pjmedia_codec_stat> codec;
    std::optional<pjmedia_jb_state> jitter_buffer;
};

/// Fills loss, bitrate, jitter, loss periods and RTT of both directions, and the codec's and the
/// jitter buffer's figures. The bitrates need `stats.call_ms`.
void fill_stream_figures(const StreamFigures& figures, tl_call_field_stats& stats);

}  // namespace tl_call
