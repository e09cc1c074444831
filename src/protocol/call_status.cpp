/*
 * Turns a call status code into text by using its distance from TL_CALL_ERRNO_START as an index
 * into one table.
 */
#include "protocol/call_status.h"

#include <algorithm>
#include <array>

namespace {

// The order must be that of tl_call_error: 670007 is TL_CALL_ENOTACTIVE and takes entry 7, "ERROR:
// Call not active".
constexpr std::array kErrorTexts{
    "ERROR: Undefined error",
    "ERROR: Call already started",
    "ERROR: Transport addr too early",
    "ERROR: Message ignored",
    "ERROR: Too many threads",
    "ERROR: Thread register error",
    "ERROR: Audio codec register error",
    "ERROR: Call not active",
    "ERROR: No media being transmitted",
    "ERROR: No media being received",
    "ERROR: voip stack not initialized",
    "ERROR: Unknown error",
    "ERROR: SRTP error",
    "ERROR: No elected relay",
    "ERROR: No active audio stream",
    "ERROR: Invalid call state for this op",
    "ERROR: No conference bridge present",
};
// Catches a missing or extra text, but not two that are swapped.
static_assert(kErrorTexts.size() == TL_CALL_ENOCONFBRIDGE - TL_CALL_ERRNO_START + 1);

}  // namespace

std::string_view tl_call_strerror(pj_status_t code, std::span<char> buffer) {
    std::fill(buffer.begin(), buffer.end(), '\0');
    // Checked before the subtraction, so the index is always within the table.
    if (code < TL_CALL_EUNDEFINED || code > TL_CALL_ENOCONFBRIDGE) return {buffer.data(), 0};
    const std::string_view text = kErrorTexts[static_cast<size_t>(code - TL_CALL_ERRNO_START)];
    // The view points into the caller's buffer and lasts no longer. Ten bytes would hold "ERROR:
    // Cal".
    return {buffer.data(), text.copy(buffer.data(), buffer.size())};
}
