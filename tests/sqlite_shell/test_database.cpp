#include "tests/sqlite_shell/test_database.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace test {
namespace {

std::string plain_value(sqlite3_stmt* row, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
    return text ? std::string(text, sqlite3_column_bytes(row, column)) : "";
}

std::string exact_value(sqlite3_stmt* row, int column) {
    const int type = sqlite3_column_type(row, column);
    std::string text = std::to_string(type) + ':';
    char piece[32];
    if (type == SQLITE_FLOAT) {
        std::snprintf(piece, sizeof piece, "%a", sqlite3_column_double(row, column));
        return text + piece;
    }
    for (const unsigned char byte : plain_value(row, column)) {
        std::snprintf(piece, sizeof piece, byte >= ' ' && byte < '{' ? "%c" : "{%02x}", byte);
        text += piece;
    }
    return text;
}

}  // namespace

Database::Database(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
        throw std::runtime_error{"cannot open " + path};
}

std::string Database::rows(const std::string& sql, bool exactly) {
    std::string text;
    for (const char* rest = sql.c_str(); *rest;) {
        sqlite3_stmt* statement = nullptr;
        const int prepared = sqlite3_prepare_v2(db_, rest, -1, &statement, &rest);
        while (statement && sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                if (column > 0) text += '|';
                text += (exactly ? exact_value : plain_value)(statement, column);
            }
            text += '\n';
        }
        if (prepared != SQLITE_OK || sqlite3_finalize(statement) != SQLITE_OK) {
            throw std::runtime_error{sqlite3_errmsg(db_)};
        }
    }
    return text;
}

std::string Database::snapshot() {
    std::string text;
    for (const std::string field : {"user_version", "application_id"}) {
        const std::string value = run("PRAGMA " + field);
        if (value != "0\n") (text += field + ' ') += value;
    }
    text += rows("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name", true);
    // Names may hold line feeds: each is ended by a char(1), and the run's line feed follows.
    std::istringstream tables{
        run("SELECT printf('\"%w\"', name) || char(1) FROM sqlite_master "
            "WHERE type = 'table' ORDER BY name")};
    for (std::string table;
         tables.ignore(tables.peek() == '\n') && std::getline(tables, table, '\1');) {
        // Rows that others may refer to by their rowid must keep it. SQLite's own tables are
        // found by what they hold, and a table without rowid has none.
        std::string query = "SELECT _rowid_, * FROM " + table;
        sqlite3_stmt* probe = nullptr;
        sqlite3_prepare_v2(db_, query.c_str(), -1, &probe, nullptr);
        if (!probe || table.starts_with("\"sqlite_")) query = "SELECT * FROM " + table;
        sqlite3_finalize(probe);
        text += query + '\n' + rows(query, true);
    }
    return text;
}

}  // namespace test
