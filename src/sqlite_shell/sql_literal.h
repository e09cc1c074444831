// Stored values as SQL that gives them back exactly.
//
// The text is that of SQLite's quote() function, but for the values which that function spoils:
// text that holds a NUL, infinities, and reals that SQLite reads back as a neighbour.
#pragma once

#include <string>
#include <string_view>

#include "sqlite_shell/database.h"

inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

void sql_append_blob(std::string& sql, std::string_view bytes, const char* hex_digits);

class SqlLiteralWriter {
public:
    explicit SqlLiteralWriter(sqlite3* db);

    /// Appends a value of the statement's current row.
    void append(std::string& sql, const SqliteStatement& row, int column);

private:
    void append_real(std::string& sql, double value);
    std::string quote(double value);
    bool reads_back_as(std::string_view numeral, double value);

    SqliteStatement quote_;
    SqliteStatement read_back_;
};
