// Owners for what SQLite hands out.
#pragma once

#include <memory>
#include <string_view>

#include "sqlite_shell/sqlite_api.h"

struct SqliteRelease {
    void operator()(sqlite3* db) const { sqlite_api.sqlite3_close(db); }
    void operator()(sqlite3_stmt* statement) const { sqlite_api.sqlite3_finalize(statement); }
    void operator()(char* text) const { sqlite_api.sqlite3_free(text); }
};

using SqliteDatabase = std::unique_ptr<sqlite3, SqliteRelease>;
using SqliteText = std::unique_ptr<char, SqliteRelease>;

enum class SqliteAccess { kReadOnly, kExisting, kCreate };

/// Opens a database into `db`, and says whether that worked. After a failure `db` may still hold a
/// handle, which is good for its error message.
bool sqlite_open(const char* path, SqliteAccess access, SqliteDatabase& db);

/// Runs SQL whose rows are of no interest, and returns its result code.
int sqlite_run(sqlite3* db, const char* sql);

/// The first statement of an SQL text. One that could not be prepared has no rows, so a query has
/// one place to check, whatever went wrong:
///
///     while (query.next_row()) use(query.text(0));
///     if (query.finish() != SQLITE_OK) ...
class SqliteStatement {
public:
    /// `tail` is set to where the next statement begins.
    SqliteStatement(sqlite3* db, const char* sql, const char** tail = nullptr);

    /// False after an error, and for a text of only white space and comments.
    explicit operator bool() const { return statement_ != nullptr; }
    sqlite3_stmt* get() const { return statement_.get(); }

    /// The text must stay as it is until the statement has been reset or finished.
    int bind(int parameter, std::string_view text);
    bool next_row();
    /// Makes the statement ready to run again, and returns the result code of the last run.
    int reset();
    /// Ends the statement, and returns the result code of preparing and running it.
    int finish();

    int column_count() const { return sqlite_api.sqlite3_column_count(get()); }
    int type(int column) const { return sqlite_api.sqlite3_column_type(get(), column); }
    /// A value of the current row, whole even if it holds a NUL, and terminated; empty for NULL.
    /// Throws `std::bad_alloc` when SQLite had no memory for it.
    std::string_view text(int column) const;

private:
    std::unique_ptr<sqlite3_stmt, SqliteRelease> statement_;
    int prepare_result_;
};

/// The text of a value that is not NULL in a statement's current row. Throws as
/// `SqliteStatement::text` does.
std::string_view sqlite_column_text(sqlite3_stmt* statement, int column);

/// The bytes of a blob in a statement's current row. Throws as `SqliteStatement::text` does.
std::string_view sqlite_column_blob(sqlite3_stmt* statement, int column);
