#pragma once

#include <algorithm>
#include <string_view>

/// For the names in protocols, which are ASCII whatever the locale.
constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return std::ranges::equal(a, b, {}, lower, lower);
}
