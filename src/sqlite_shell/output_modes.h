// The nine ways to show a row.
#pragma once

#include <span>

#include "sqlite_shell/shell_state.h"

struct ShellRow {
    std::span<const char* const> names;
    std::span<const char* const> values;  ///< null for NULL
    std::span<const int> types;           ///< empty when they are not known
};

/// Shows the next row of a result, and before the first one the header.
void shell_print_row(ShellDisplay& display, const ShellRow& row);

const char* shell_mode_name(ShellMode mode);

/// Writes a text in double quotes, with backslash escapes for all that is not printable ASCII.
void shell_print_escaped_string(FILE* out, std::string_view text);
