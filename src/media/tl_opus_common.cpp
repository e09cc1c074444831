/*
 * Looks a format parameter up by name, whatever its case, and reads its decimal value.
 */
#include "media/tl_opus_common.h"

#include <charconv>

#include "framework/base/text.h"

namespace tl_opus {

std::optional<int> FormatKey::find_in(const pjmedia_codec_fmtp& fmtp) const {
    std::optional<int> found;
    for (const pjmedia_codec_fmtp::Param& entry : fmtp.entries()) {
        if (!equal_ignoring_case(entry.name, name)) continue;

        const std::string_view text = entry.val.view();
        int value = 0;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
        // Text after the digits is not checked, so "7x" reads as 7. A bad later entry leaves an
        // earlier good one standing.
        if (result.ec == std::errc{} && value >= min && value <= max) found = value;
    }
    return found;
}

}  // namespace tl_opus
