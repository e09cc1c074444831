// The fixed-width text fields of the records. A field is padded with NULs, but one that came from
// outside need not hold any, so nothing reads it as a C string.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

/// The text up to the first NUL, or the whole field.
template <size_t N>
constexpr std::string_view text_of(const std::array<char, N>& field) {
    return {field.begin(), std::find(field.begin(), field.end(), '\0')};
}

/// Stores the first `limit` characters and pads with NULs. The default always leaves room for one.
template <size_t N>
constexpr void set_text(std::array<char, N>& field, std::string_view text, size_t limit = N - 1) {
    const auto end = std::copy_n(text.begin(), std::min({text.size(), limit, N}), field.begin());
    std::fill(end, field.end(), '\0');
}
