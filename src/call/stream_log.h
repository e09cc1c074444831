// The stream's statistics, written to the log at each report from the peer.
#pragma once

#include <array>
#include <cstdint>

#include "media/stream.h"

namespace tl_call {

using ShortText = std::array<char, 48>;

/// "999", "1.050K" or "2.000500M".
ShortText format_rate(uint32_t value);

void log_stream_stats(pjmedia_stream* stream, const pjmedia_rtcp_stat& stat);
void log_jb_state(pjmedia_stream* stream);

}  // namespace tl_call
