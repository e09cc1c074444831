/*
 * Turns status codes into text. `pj_strerror` looks in the fixed table first, then asks the
 * callback of the range that holds the code, and last writes the number itself. Ranges fill a
 * fixed array from the front, under a mutex, with the system's range in place from the start. The
 * text ends up in the caller's buffer, so the returned view is valid only as long as that buffer.
 */
#include "framework/base/status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

struct OwnText {
    pj_status_t code;
    const char* text;
};

constexpr OwnText kOwnTexts[] = {
    {PJ_SUCCESS, "Success"},
    {PJ_EUNKNOWN, "Unspecified failure"},
    {PJ_EINVAL, "Invalid argument"},
    {PJ_ENOTFOUND, "Not found"},
    {PJ_ENOMEM, "No memory"},
    {PJ_EBUG, "Bug detected"},
    {PJ_ETOOMANY, "Too many"},
    {PJ_EBUSY, "Busy"},
    {PJ_ENOTSUP, "Not supported"},
    {PJ_EINVALIDOP, "Invalid operation"},
    {PJ_EEXISTS, "Exists already"},
    {PJ_ETOOBIG, "Too big"},
    {PJ_ETOOSMALL, "Too small"},
    {PJ_EIGNORED, "Ignored"},
    {PJ_ESOCKETSTOP, "Socket stopped"},
};

struct Range {
    pj_status_t start;
    pj_status_t size;
    pj_error_callback callback;

    // Subtracting avoids the overflow that `start + size` could have. An unused slot has size 0
    // and holds nothing.
    bool holds(pj_status_t code) const { return code >= start && code - start < size; }
    bool operator==(const Range&) const = default;
};

std::string_view system_text(pj_status_t code, std::span<char>) {
    return std::strerror(code - PJ_ERRNO_START_SYS);
}

constinit std::mutex ranges_mutex;
constinit std::array<Range, 8> ranges{{{PJ_ERRNO_START_SYS, PJ_ERRNO_SPACE_SIZE, system_text}}};

pj_error_callback callback_for(pj_status_t code) {
    const std::scoped_lock lock(ranges_mutex);
    const auto range = std::ranges::find_if(ranges, [&](auto& it) { return it.holds(code); });
    // The callback is only looked up here and is called after the lock is released, so it may use
    // these functions itself.
    return range != ranges.end() ? range->callback : nullptr;
}

std::string_view copy_into(std::span<char> buffer, std::string_view text) {
    const size_t length = std::min(buffer.size(), text.size());
    // A range's text may lie in the buffer already.
    if (length > 0) std::memmove(buffer.data(), text.data(), length);
    return {buffer.data(), length};
}

}  // namespace

pj_status_t pj_register_strerror(pj_status_t start, pj_status_t size, pj_error_callback callback) {
    if (start <= 0 || size <= 0 || !callback) return PJ_EINVAL;
    const Range added{start, size, callback};

    const std::scoped_lock lock(ranges_mutex);
    for (Range& range : ranges) {
        if (!range.callback) range = added;
        // True for a slot just filled as well as for a repeated registration. Slots are never
        // emptied, so the first free one comes after all the ranges to compare with.
        if (range == added) return PJ_SUCCESS;
        // Two ranges overlap exactly when one holds the other's start: 100 to 149 holds the 140 of
        // 140 to 159.
        if (range.holds(start) || added.holds(range.start)) return PJ_EEXISTS;
    }
    return PJ_ETOOMANY;
}

std::string_view pj_strerror(pj_status_t code, std::span<char> buffer) {
    const auto* own = std::ranges::find(kOwnTexts, code, &OwnText::code);
    if (own != std::end(kOwnTexts)) return copy_into(buffer, own->text);

    if (const pj_error_callback callback = callback_for(code)) {
        const std::string_view text = callback(code, buffer);
        if (!text.empty()) return copy_into(buffer, text);
    }
    char unknown[32];
    std::snprintf(unknown, sizeof unknown, "Unknown error %d", code);
    return copy_into(buffer, unknown);
}
