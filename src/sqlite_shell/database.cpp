#include "sqlite_shell/database.h"

#include <new>

bool sqlite_open(const char* path, SqliteAccess access, SqliteDatabase& db) {
    constexpr int kAccessFlags[] = {
        SQLITE_OPEN_READONLY,
        SQLITE_OPEN_READWRITE,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
    };
    // Only the thread that opened it uses the connection: a lock around each call would only cost.
    const int flags = kAccessFlags[static_cast<int>(access)] | SQLITE_OPEN_NOMUTEX;
    sqlite3* handle = nullptr;
    const int result = sqlite_api.sqlite3_open_v2(path, &handle, flags, nullptr);
    db.reset(handle);
    return result == SQLITE_OK;
}

int sqlite_run(sqlite3* db, const char* sql) {
    return sqlite_api.sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql, const char** tail) {
    sqlite3_stmt* statement = nullptr;
    prepare_result_ = sqlite_api.sqlite3_prepare_v2(db, sql, -1, &statement, tail);
    statement_.reset(statement);
}

int SqliteStatement::bind(int parameter, std::string_view text) {
    if (!statement_) return prepare_result_;
    return sqlite_api.sqlite3_bind_text(get(), parameter, text.data(),
                                        static_cast<int>(text.size()), SQLITE_STATIC);
}

bool SqliteStatement::next_row() {
    return statement_ && sqlite_api.sqlite3_step(get()) == SQLITE_ROW;
}

int SqliteStatement::reset() {
    return statement_ ? sqlite_api.sqlite3_reset(get()) : prepare_result_;
}

int SqliteStatement::finish() {
    return statement_ ? sqlite_api.sqlite3_finalize(statement_.release()) : prepare_result_;
}

std::string_view SqliteStatement::text(int column) const {
    if (type(column) == SQLITE_NULL) return "";
    return sqlite_column_text(get(), column);
}

std::string_view sqlite_column_text(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite_api.sqlite3_column_text(statement, column);
    if (!text) throw std::bad_alloc{};
    const int size = sqlite_api.sqlite3_column_bytes(statement, column);
    return {reinterpret_cast<const char*>(text), static_cast<size_t>(size)};
}

std::string_view sqlite_column_blob(sqlite3_stmt* statement, int column) {
    const void* bytes = sqlite_api.sqlite3_column_blob(statement, column);
    const int size = sqlite_api.sqlite3_column_bytes(statement, column);
    if (!bytes && size > 0) throw std::bad_alloc{};
    return {static_cast<const char*>(bytes), static_cast<size_t>(size)};
}
