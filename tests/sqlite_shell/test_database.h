#pragma once

#include <sqlite3.h>

#include <string>

namespace test {

/// A connection that owes nothing to the code under test. Any error throws.
class Database {
public:
    explicit Database(const std::string& path);
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database() { sqlite3_close(db_); }

    sqlite3* get() const { return db_; }

    /// Runs statements, and returns their rows as lines of values with '|' between them.
    std::string run(const std::string& sql) { return rows(sql, false); }

    /// The user_version and application_id, the schema and the rows of every table with their
    /// rowids, as a text that tells apart any two values, and any two storage types.
    std::string snapshot();

private:
    std::string rows(const std::string& sql, bool exactly);

    sqlite3* db_ = nullptr;
};

}  // namespace test
