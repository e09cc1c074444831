/*
 * Turns one result row at a time into text for the current mode. shell_print_row uses the mode's
 * number as an index into kModes, calls the printer found there and then counts the row. Printers
 * take a count of 0 to mean the first row, which decides on the header, the column widths and line
 * mode's blank line. So row_count must be 0 when a new result starts, and a printer must leave it
 * alone.
 */
#include "sqlite_shell/output_modes.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "sqlite_shell/sql_literal.h"
#include "sqlite_shell/sql_text.h"

namespace {

using Texts = std::span<const char* const>;

constexpr int kNarrowestName = 5;
constexpr int kDefaultColumnWidth = 10;
constexpr size_t kLongestUnderline = 93;

const char* shown(const ShellDisplay& display, const char* value) {
    return value ? value : display.null_text.c_str();
}

int length_of(const char* text) {
    return static_cast<int>(std::strlen(text));
}

bool wants_header(const ShellDisplay& display) {
    return display.row_count == 0 && display.layout.show_header;
}

// Line mode

void print_lines(ShellDisplay& display, const ShellRow& row) {
    // Names are right-aligned to the longest: with "id" and "price_usd" the width is 9.
    int width = kNarrowestName;
    for (const char* name : row.names) width = std::max(width, length_of(name));
    if (display.row_count > 0) shell_write(display.out, "\n");
    for (size_t i = 0; i < row.values.size(); ++i) {
        std::fprintf(display.out, "%*s = %s\n", width, row.names[i], shown(display, row.values[i]));
    }
}

// Column and explain mode

void fix_widths(ShellDisplay& display, const ShellRow& row) {
    // Columns beyond the end of actual_width get no width here; print_cells gives them the default
    // of 10.
    for (size_t i = 0; i < std::min(row.values.size(), display.actual_width.size()); ++i) {
        // print_cells takes the absolute value, and that of INT_MIN does not fit an int.
        const int asked = std::max(display.layout.col_width[i], -INT_MAX);
        // A width of 0 means automatic, settled by the first row alone: the name "id" with the
        // value "12" gives 10, a 14-byte name gives at least 14. Longer values in later rows do
        // not change it.
        const int automatic = std::max({kDefaultColumnWidth, length_of(row.names[i]),
                                        length_of(shown(display, row.values[i]))});
        display.actual_width[i] = asked != 0 ? asked : automatic;
    }
}

// What happens to text longer than its column: kWiden lets that one cell grow, the others cut it.
// A negative width aligns to the right, except with kCutAlignedLeft.
enum class Fit { kCut, kWiden, kCutAlignedLeft };

void print_cells(const ShellDisplay& display, size_t count, Fit fit, auto&& text_of) {
    for (size_t i = 0; i < count; ++i) {
        const char* text = text_of(i);
        const int width =
            i < display.actual_width.size() ? display.actual_width[i] : kDefaultColumnWidth;
        const bool aligns_right = width < 0 && fit != Fit::kCutAlignedLeft;
        const int room = std::max(std::abs(width), fit == Fit::kWiden ? length_of(text) : 0);
        // The room is both the least width and the most bytes taken. With kCut and width -6, "ab"
        // gets four blanks before it and "abcdefgh" becomes "abcdef".
        std::fprintf(display.out, aligns_right ? "%*.*s%s" : "%-*.*s%s", room, room, text,
                     i + 1 < count ? "  " : "\n");
    }
}

void print_columns(ShellDisplay& display, const ShellRow& row) {
    const size_t count = row.values.size();
    // Must come before the header, which is laid out with the same widths.
    if (display.row_count == 0) fix_widths(display, row);
    if (wants_header(display)) {
        const std::string dashes(kLongestUnderline, '-');
        print_cells(display, count, Fit::kCut, [&](size_t i) { return row.names[i]; });
        // In a right-aligned column wider than the 93 dashes, they still begin at its left edge.
        print_cells(display, count, Fit::kCutAlignedLeft, [&](size_t) { return dashes.c_str(); });
    }
    const Fit fit = display.layout.mode == ShellMode::kExplain ? Fit::kWiden : Fit::kCut;
    print_cells(display, count, fit, [&](size_t i) { return shown(display, row.values[i]); });
}

// List, semi, tcl and csv mode

using FieldPrinter = void(const ShellDisplay&, const char* value);

void print_plain_field(const ShellDisplay& display, const char* value) {
    shell_write(display.out, shown(display, value));
}

void print_escaped_field(const ShellDisplay& display, const char* value) {
    shell_print_escaped_string(display.out, shown(display, value));
}

// NULL goes out without quotes, while an empty string becomes "", which tells it from a NULL shown
// as nothing.
void shell_print_csv_field(const ShellDisplay& display, const char* value) {
    if (!value) return shell_write(display.out, display.null_text);
    const auto is_special = [](unsigned char byte) {
        return byte <= ' ' || byte == '"' || byte == '\'' || byte >= 0x7F;
    };
    const std::string_view text = value;
    // The separator may be longer than a byte, so it is searched for as a whole. An empty one is
    // found in any text, and then every field but NULL is quoted.
    const bool needs_quotes = text.empty() || std::any_of(text.begin(), text.end(), is_special) ||
                              text.find(display.separator) != std::string_view::npos;
    shell_write(display.out, needs_quotes ? shell_quoted(text, '"') : text);
}

void print_fields(const ShellDisplay& display, Texts fields, FieldPrinter* print, const char* end) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) shell_write(display.out, display.separator);
        print(display, fields[i]);
    }
    shell_write(display.out, end);
}

// As a template argument, the field printer leaves each instance with the plain signature that
// kModes stores. Header names go through it too, so they are quoted or escaped like values.
template <FieldPrinter* print>
void print_separated(ShellDisplay& display, const ShellRow& row) {
    if (wants_header(display)) print_fields(display, row.names, print, "\n");
    print_fields(display, row.values, print,
                 display.layout.mode == ShellMode::kSemi ? ";\n" : "\n");
}

// Html mode

void shell_print_html_escaped(FILE* out, std::string_view text) {
    for (const char character : text) {
        switch (character) {
            case '<': shell_write(out, "&lt;"); break;
            case '&': shell_write(out, "&amp;"); break;
            case '>': shell_write(out, "&gt;"); break;
            case '"': shell_write(out, "&quot;"); break;
            case '\'': shell_write(out, "&#39;"); break;
            default: std::fputc(character, out);
        }
    }
}

void print_html_cells(const ShellDisplay& display, Texts cells, const char* open,
                      const char* close) {
    shell_write(display.out, "<TR>");
    for (const char* cell : cells) {
        shell_write(display.out, open);
        shell_print_html_escaped(display.out, shown(display, cell));
        shell_write(display.out, close);
    }
    shell_write(display.out, "</TR>\n");
}

void print_html(ShellDisplay& display, const ShellRow& row) {
    if (wants_header(display)) print_html_cells(display, row.names, "<TH>", "</TH>\n");
    print_html_cells(display, row.values, "<TD>", "</TD>\n");
}

// Insert mode

bool is_number(std::string_view text) {
    const auto take_one_of = [&](std::string_view characters) {
        const bool found = !text.empty() && characters.find(text[0]) != std::string_view::npos;
        if (found) text.remove_prefix(1);
        return found;
    };
    take_one_of("+-");
    if (!shell_skip(text, kShellDigits)) return false;
    if (take_one_of(".") && !shell_skip(text, kShellDigits)) return false;
    if (take_one_of("eE")) {
        take_one_of("+-");
        if (!shell_skip(text, kShellDigits)) return false;
    }
    // The whole text must be used up: "12abc" leaves "abc" and is no number.
    return text.empty();
}

// Without types the type is 0, which is no SQLite type code, so the look of the value decides: 42
// stays bare, abc is quoted. A value known to be text is quoted even when it looks like a number,
// so '007' keeps its zeros.
void append_insert_value(std::string& sql, const ShellRow& row, int column, sqlite3_stmt* stmt) {
    const char* value = row.values[column];
    const int type = row.types.empty() ? 0 : row.types[column];
    if (!value) {
        sql += "NULL";
    } else if (type == SQLITE_BLOB && stmt) {
        // The bytes come from the statement, as the value may be only a placeholder, so the
        // statement must still stand on this row.
        sql_append_blob(sql, sqlite_column_blob(stmt, column), kLowerHexDigits);
    } else if (type == SQLITE_INTEGER || type == SQLITE_FLOAT ||
               (type != SQLITE_TEXT && is_number(value))) {
        sql += value;
    } else {
        shell_append_text(sql, value, '\'');
    }
}

void print_insert(ShellDisplay& display, const ShellRow& row) {
    // The table name goes in as it stands; any quoting it needs must already be part of it.
    std::string sql = "INSERT INTO " + display.dest_table + " VALUES(";
    for (int column = 0; column < std::ssize(row.values); ++column) {
        if (column > 0) sql += ',';
        append_insert_value(sql, row, column, display.stmt);
    }
    shell_write(display.out, sql += ");\n");
}

// The position in kModes is the only link between a printer and its ShellMode, so a new mode needs
// its row at the same place as its enumerator.
struct Mode {
    const char* name;
    void (*print)(ShellDisplay&, const ShellRow&);
};

// In the order of ShellMode.
constexpr Mode kModes[] = {
    {"line", print_lines},
    {"column", print_columns},
    {"list", print_separated<print_plain_field>},
    {"semi", print_separated<print_plain_field>},
    {"html", print_html},
    {"insert", print_insert},
    {"tcl", print_separated<print_escaped_field>},
    {"csv", print_separated<shell_print_csv_field>},
    {"explain", print_columns},
};

}  // namespace

void shell_print_row(ShellDisplay& display, const ShellRow& row) {
    kModes[static_cast<size_t>(display.layout.mode)].print(display, row);
    ++display.row_count;
}

const char* shell_mode_name(ShellMode mode) {
    return kModes[static_cast<size_t>(mode)].name;
}

void shell_print_escaped_string(FILE* out, std::string_view text) {
    std::fputc('"', out);
    // Unsigned, since a negative char would be widened to an int and print as a long octal number;
    // byte 0xC3 gives \303.
    for (const unsigned char byte : text) {
        switch (byte) {
            case '\\': shell_write(out, "\\\\"); break;
            case '"': shell_write(out, "\\\""); break;
            case '\t': shell_write(out, "\\t"); break;
            case '\n': shell_write(out, "\\n"); break;
            case '\r': shell_write(out, "\\r"); break;
            // Three digits, always, keep a digit that follows out of the escape: byte 1 and then
            // "2" give \0012.
            default: std::fprintf(out, byte >= ' ' && byte <= '~' ? "%c" : "\\%03o", byte);
        }
    }
    std::fputc('"', out);
}
