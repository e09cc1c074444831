// Stored values as SQL that gives them back exactly.
//
// The text is that of SQLite's quote() function, but for the values which that function spoils:
// text that holds a NUL, infinities, and reals that SQLite reads back as a neighbour.
#pragma once

#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite_shell/database.h"

inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

void sql_append_blob(std::string& sql, std::string_view bytes, const char* hex_digits);

/// Writes the values of a query's rows. A real is written as quote() renders it, once SQLite has
/// read that text back as the same value; reading back is done for many reals at once, so the text
/// that holds them waits in the caller's hands until `check`.
class SqlLiteralWriter {
public:
    explicit SqlLiteralWriter(sqlite3* db) : db_(db) {}

    /// What a row query selects for each value: "quote-if-real" of it, after all the values.
    static std::string quote_if_real(std::string_view column);

    /// Reads a new current row, whose first `values` columns are values. When the row has twice as
    /// many columns, the second half holds `quote_if_real` of the first, or NULL.
    void take_row(const SqliteStatement& row, int values);
    /// Appends a value of the current row, as the type that it had when the row was taken.
    void append(std::string& sql, const SqliteStatement& row, int column);

    /// At least how long the text of a value of the current row will be.
    size_t least_size(const SqliteStatement& row, int column) const;
    /// Drops the text that reals were appended to, unchecked.
    void forget(std::string& sql) {
        sql.clear();
        unsure_.clear();
    }

    /// Whether the reals appended since the last check are enough to check now.
    bool wants_check() const { return unsure_.size() >= kBatch; }
    /// Makes the text that the reals were appended to exact: a real that would come back as
    /// another value is written in a form that cannot.
    void check(std::string& sql);

private:
    /// The most reals that one query renders, or reads back.
    static constexpr size_t kBatch = 64;

    struct Real {
        double value;
        size_t at;  ///< in the text that the real was appended to
        size_t size;
    };

    /// Marks a real whose text needs no check.
    static constexpr double kChecked = std::numeric_limits<double>::quiet_NaN();

    void quote_by_query(std::span<const int> columns, const SqliteStatement& row);
    bool was_read_back(std::string_view quoted);
    SqliteStatement& batch_query(std::vector<std::optional<SqliteStatement>>& queries, size_t count,
                                 const char* form);

    sqlite3* db_;
    /// By the number of values, less one: "SELECT quote(?1), quote(?2)" and so on.
    std::vector<std::optional<SqliteStatement>> quote_{kBatch};
    std::vector<std::optional<SqliteStatement>> read_back_{kBatch};
    // Of the current row, by column.
    std::vector<int> types_;
    std::vector<std::string_view> real_text_;  ///< in the row, or in `quoted_`
    std::vector<std::string> quoted_;
    std::vector<double> real_value_;        ///< `kChecked` where the text needs no check
    std::optional<bool> quote_reads_back_;  ///< whether quote() makes sure of its shortest text
    std::vector<int> to_quote_;
    /// Appended since the last check.
    std::vector<Real> unsure_;
};
