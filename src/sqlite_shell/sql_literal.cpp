#include "sqlite_shell/sql_literal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <optional>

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

// quote() falls back to "%.20e" when its 15 digits do not read back as the value, and only its 15
// digits can be written without an exponent.
bool has_exponent(std::string_view real) {
    return std::any_of(real.begin(), real.end(), [](char c) { return c == 'e' || c == 'E'; });
}

// quote() drops the sign of a zero, which a column without a type keeps; infinities are "Inf".
std::optional<std::string_view> spoiled_real(double value) {
    if (value == 0 && std::signbit(value)) return "-0.0";
    if (std::isinf(value)) return value < 0 ? "-9.0e+999" : "9.0e+999";
    return std::nullopt;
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

std::string SqlLiteralWriter::quote_if_real(std::string_view column) {
    const std::string name = shell_quoted(column, '"');
    return "CASE typeof(" + name + ") WHEN 'real' THEN quote(" + name + ") END";
}

void SqlLiteralWriter::take_row(const SqliteStatement& row, int values) {
    const bool has_quotes = row.column_count() >= 2 * values;
    types_.resize(values);
    if (real_text_.size() < types_.size()) real_text_.resize(types_.size());
    if (quoted_.size() < types_.size()) quoted_.resize(types_.size());
    if (real_value_.size() < types_.size()) real_value_.resize(types_.size());
    to_quote_.clear();
    for (int column = 0; column < values; ++column) {
        types_[column] = row.type(column);
        if (types_[column] != SQLITE_FLOAT) continue;
        const double value = sqlite_api.sqlite3_column_double(row.get(), column);
        real_value_[column] = value;
        if (const auto spoiled = spoiled_real(value)) {
            real_text_[column] = *spoiled;
            real_value_[column] = kChecked;
        } else if (const auto* quoted =
                       has_quotes ? sqlite_api.sqlite3_column_text(row.get(), values + column)
                                  : nullptr) {
            // Null too when the column's type made the query leave the real to us.
            real_text_[column] = reinterpret_cast<const char*>(quoted);
            if (was_read_back(real_text_[column])) real_value_[column] = kChecked;
        } else {
            to_quote_.push_back(column);
        }
    }
    for (size_t first = 0; first < to_quote_.size(); first += kBatch) {
        quote_by_query(
            std::span{to_quote_}.subspan(first, std::min(kBatch, to_quote_.size() - first)), row);
    }
    for (const int column : to_quote_) {
        if (was_read_back(real_text_[column])) real_value_[column] = kChecked;
    }
}

// Where quote() reads its 15 digits back, and takes more when they give another value, its text
// of 15 digits has been read back already, by the library that reads it in a restore here.
bool SqlLiteralWriter::was_read_back(std::string_view quoted) {
    if (!quote_reads_back_) {
        SqliteStatement probe{db_, "SELECT quote(0.1 + 0.2) != '0.3' AND quote(0.1) = '0.1'"};
        quote_reads_back_ = probe.next_row() && probe.text(0) == "1";
    }
    return *quote_reads_back_ && !has_exponent(quoted);
}

void SqlLiteralWriter::quote_by_query(std::span<const int> columns, const SqliteStatement& row) {
    SqliteStatement& quote = batch_query(quote_, columns.size(), "quote(?%d)");
    for (size_t i = 0; i < columns.size(); ++i) {
        sqlite_api.sqlite3_bind_double(quote.get(), static_cast<int>(i) + 1,
                                       sqlite_api.sqlite3_column_double(row.get(), columns[i]));
    }
    const bool quoted = quote.next_row();
    for (size_t i = 0; i < columns.size(); ++i) {
        // The query's texts go with its reset.
        quoted_[columns[i]] = quoted ? quote.text(static_cast<int>(i)) : "";
        real_text_[columns[i]] = quoted_[columns[i]];
    }
    quote.reset();
}

// SQLite converts in long double, which on ARM is no wider than the value: the last bit can suffer.
void SqlLiteralWriter::check(std::string& sql) {
    std::vector<std::pair<size_t, std::string>> replacements;  // rare
    for (size_t first = 0; first < unsure_.size(); first += kBatch) {
        const auto reals =
            std::span{unsure_}.subspan(first, std::min(kBatch, unsure_.size() - first));
        SqliteStatement& read_back = batch_query(read_back_, reals.size(), "CAST(?%d AS REAL)");
        for (size_t i = 0; i < reals.size(); ++i) {
            read_back.bind(static_cast<int>(i) + 1,
                           std::string_view{sql}.substr(reals[i].at, reals[i].size));
        }
        const bool read = read_back.next_row();
        for (size_t i = 0; i < reals.size(); ++i) {
            const bool exact = read && reals[i].size > 0 &&
                               sqlite_api.sqlite3_column_double(
                                   read_back.get(), static_cast<int>(i)) == reals[i].value;
            if (exact) continue;
            std::string text;
            append_binary_real(text, reals[i].value);
            replacements.emplace_back(first + i, std::move(text));
        }
        read_back.reset();
    }
    // From the end, so that what is still to be replaced stays where it was.
    for (size_t i = replacements.size(); i-- > 0;) {
        const Real& real = unsure_[replacements[i].first];
        sql.replace(real.at, real.size, replacements[i].second);
    }
    unsure_.clear();
}

SqliteStatement& SqlLiteralWriter::batch_query(std::vector<std::optional<SqliteStatement>>& queries,
                                               size_t count, const char* form) {
    std::optional<SqliteStatement>& query = queries[count - 1];
    if (!query) {
        std::string sql = "SELECT ";
        char item[32];
        for (size_t i = 1; i <= count; ++i) {
            std::snprintf(item, sizeof item, form, static_cast<int>(i));
            (sql += i > 1 ? ", " : "") += item;
        }
        query.emplace(db_, sql.c_str());
    }
    return *query;
}

size_t SqlLiteralWriter::least_size(const SqliteStatement& row, int column) const {
    constexpr size_t kQuotes = 2;
    constexpr size_t kBlobMarks = 3;  // X''

    const auto bytes = [&] {
        return static_cast<size_t>(sqlite_api.sqlite3_column_bytes(row.get(), column));
    };
    switch (types_[column]) {
        case SQLITE_BLOB: return 2 * bytes() + kBlobMarks;
        case SQLITE_TEXT: return bytes() + kQuotes;
        default: return 0;
    }
}

void SqlLiteralWriter::append(std::string& sql, const SqliteStatement& row, int column) {
    switch (types_[column]) {
        case SQLITE_INTEGER:
            return append_integer(sql, sqlite_api.sqlite3_column_int64(row.get(), column));
        case SQLITE_FLOAT: {
            const std::string_view text = real_text_[column];
            if (!std::isnan(real_value_[column])) {
                unsure_.push_back({real_value_[column], sql.size(), text.size()});
            }
            sql += text;
            return;
        }
        case SQLITE_BLOB:
            return sql_append_blob(sql, sqlite_column_blob(row.get(), column), kUpperHexDigits);
        case SQLITE_TEXT: {
            const std::string_view text = sqlite_column_text(row.get(), column);
            if (text.find('\0') != std::string_view::npos) return append_text_with_nul(sql, text);
            return shell_append_text(sql, text, '\'');
        }
        default: sql += "NULL";
    }
}
