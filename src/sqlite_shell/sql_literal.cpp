#include "sqlite_shell/sql_literal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "sqlite_shell/sql_text.h"

namespace {

void append_integer(std::string& sql, int64_t value) {
    char digits[20];
    sql.append(digits, std::to_chars(digits, std::end(digits), value).ptr);
}

// A literal cannot hold a NUL, so it holds "\0", and "\b" for a backslash, and SQL undoes both.
// Joining pieces instead would exceed SQLite's expression depth at a thousand NULs.
void append_text_with_nul(std::string& sql, std::string_view text) {
    // One NUL, be the database in UTF-8 or UTF-16. Older phones have no char().
    constexpr char kNul[] =
        "CAST(CASE length(CAST(' ' AS BLOB)) WHEN 1 THEN X'00' ELSE X'0000' END AS TEXT)";

    std::string escaped;
    for (const char character : text) {
        switch (character) {
            case '\0': escaped += "\\0"; break;
            case '\\': escaped += "\\b"; break;
            default: escaped += character;
        }
    }
    sql += "replace(replace(" + shell_quoted(escaped, '\'') + R"(,'\0',)" + kNul + R"(),'\b','\'))";
}

// A whole number times or by powers of two: no step of that rounds.
void append_binary_real(std::string& sql, double value) {
    constexpr int kMantissaBits = std::numeric_limits<double>::digits;
    constexpr int kLargestShift = 62;

    int exponent = 0;
    const double fraction = std::frexp(value, &exponent);
    exponent -= kMantissaBits;

    sql += "CAST(";
    append_integer(sql, static_cast<int64_t>(std::ldexp(fraction, kMantissaBits)));
    sql += " AS REAL)";
    for (int left = std::abs(exponent); left > 0; left -= kLargestShift) {
        sql += exponent < 0 ? '/' : '*';
        append_integer(sql, int64_t{1} << std::min(left, kLargestShift));
    }
}

}  // namespace

void sql_append_blob(std::string& sql, std::string_view bytes, const char* hex_digits) {
    sql += "X'";
    const size_t start = sql.size();
    sql.resize(start + 2 * bytes.size());
    char* digit = &sql[start];
    for (const char byte : bytes) {
        *digit++ = hex_digits[byte >> 4 & 0xF];
        *digit++ = hex_digits[byte & 0xF];
    }
    sql += '\'';
}

SqlLiteralWriter::SqlLiteralWriter(sqlite3* db)
    : quote_(db, "SELECT quote(?1)"), read_back_(db, "SELECT CAST(?1 AS REAL)") {}

void SqlLiteralWriter::append(std::string& sql, const SqliteStatement& row, int column) {
    switch (row.type(column)) {
        case SQLITE_INTEGER:
            return append_integer(sql, sqlite_api.sqlite3_column_int64(row.get(), column));
        case SQLITE_FLOAT:
            return append_real(sql, sqlite_api.sqlite3_column_double(row.get(), column));
        case SQLITE_BLOB:
            return sql_append_blob(sql, sqlite_column_blob(row.get(), column), kUpperHexDigits);
        case SQLITE_TEXT: {
            const std::string_view text = row.text(column);
            if (text.find('\0') != std::string_view::npos) return append_text_with_nul(sql, text);
            return shell_append_text(sql, text, '\'');
        }
        default: sql += "NULL";
    }
}

void SqlLiteralWriter::append_real(std::string& sql, double value) {
    // quote() drops the sign of a zero, which a column without a type keeps.
    if (value == 0 && std::signbit(value)) {
        sql += "-0.0";
    } else if (std::isinf(value)) {
        sql += value < 0 ? "-9.0e+999" : "9.0e+999";
    } else if (const std::string numeral = quote(value); reads_back_as(numeral, value)) {
        sql += numeral;
    } else {
        append_binary_real(sql, value);
    }
}

std::string SqlLiteralWriter::quote(double value) {
    if (!quote_) return {};
    sqlite_api.sqlite3_bind_double(quote_.get(), 1, value);
    std::string numeral{quote_.next_row() ? quote_.text(0) : ""};
    quote_.reset();
    return numeral;
}

// SQLite converts in long double, which on ARM is no wider than the value: the last bit can suffer.
bool SqlLiteralWriter::reads_back_as(std::string_view numeral, double value) {
    if (numeral.empty() || read_back_.bind(1, numeral) != SQLITE_OK) return false;
    const bool equal =
        read_back_.next_row() && sqlite_api.sqlite3_column_double(read_back_.get(), 0) == value;
    read_back_.reset();
    return equal;
}
