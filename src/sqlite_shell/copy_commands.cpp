// The commands that copy data between a database and a file: .backup, .restore and .import.

#include <vector>

#include "sqlite_shell/meta_commands.h"
#include "sqlite_shell/sql_text.h"

namespace {

constexpr int kPagesPerStep = 100;
constexpr int kRestoreRetries = 3;
constexpr int kRetryPauseMs = 100;

struct Side {
    sqlite3* db;
    const char* name;
};

// SQLITE_DONE, or what stopped the copy; the message is the destination's.
int copy_database(Side from, Side to, int retries_when_busy) {
    // Looked up first, so that a copy that was begun can always be ended.
    auto* const step = +sqlite_api.sqlite3_backup_step;
    auto* const finish = +sqlite_api.sqlite3_backup_finish;
    auto* const pause = +sqlite_api.sqlite3_sleep;

    sqlite3_backup* backup = sqlite_api.sqlite3_backup_init(to.db, to.name, from.db, from.name);
    if (!backup) return SQLITE_ERROR;
    int result = SQLITE_OK;
    while (result == SQLITE_OK) {
        result = step(backup, kPagesPerStep);
        if (result == SQLITE_BUSY && retries_when_busy-- > 0) {
            pause(kRetryPauseMs);
            result = SQLITE_OK;
        }
    }
    finish(backup);
    return result;
}

SqliteDatabase open_other(const char* path, SqliteAccess access) {
    SqliteDatabase db;
    if (sqlite_open(path, access, db)) return db;
    shell_fail("Error: cannot open \"%s\"\n", path);
    return nullptr;
}

// All or nothing. Inside a transaction of the script's, it neither commits nor discards that one.
class ImportTransaction {
public:
    explicit ImportTransaction(sqlite3* db)
        : db_(db), nested_(sqlite_run(db, "BEGIN") != SQLITE_OK) {
        if (nested_) sqlite_run(db_, "SAVEPOINT import");
    }
    ImportTransaction(const ImportTransaction&) = delete;
    ImportTransaction& operator=(const ImportTransaction&) = delete;
    ~ImportTransaction() {
        if (!committed_)
            sqlite_run(db_, nested_ ? "ROLLBACK TO import; RELEASE import" : "ROLLBACK");
    }

    bool commit() {
        committed_ = sqlite_run(db_, nested_ ? "RELEASE import" : "COMMIT") == SQLITE_OK;
        return committed_;
    }

private:
    sqlite3* db_;
    bool nested_;
    bool committed_ = false;
};

std::string unquoted(std::string_view field) {
    if (!field.starts_with('"')) return std::string{field};
    std::string text;
    for (size_t i = 1; i < field.size(); ++i) {
        if (field[i] == '"' && ++i == field.size()) break;
        text += field[i];
    }
    return text;
}

std::vector<std::string> split_record(std::string_view record, std::string_view separator) {
    std::vector<std::string> fields;
    bool in_quotes = false;
    size_t start = 0;
    for (size_t at = 0; at < record.size();) {
        if (record[at] == '"') in_quotes = !in_quotes;
        if (in_quotes || !record.substr(at).starts_with(separator)) {
            ++at;
            continue;
        }
        fields.push_back(unquoted(record.substr(start, at - start)));
        start = at += separator.size();
    }
    fields.push_back(unquoted(record.substr(start)));
    return fields;
}

bool insert_record(SqliteStatement& insert, const std::vector<std::string>& fields) {
    int parameter = 0;
    for (const std::string& field : fields) {
        if (insert.bind(++parameter, field) != SQLITE_OK) return false;
    }
    insert.next_row();
    return insert.reset() == SQLITE_OK;
}

int import_file(SqliteShellState& state, const char* path, SqliteStatement& insert, int columns) {
    sqlite3* const db = state.db.get();
    const ShellStream file = shell_open_file(path, "rb");
    if (!file) return kShellFailed;

    ImportTransaction transaction{db};
    ShellLineReader lines{file.get()};
    while (const auto record = lines.shell_read_line(true)) {
        const auto fields = split_record(*record, state.display.separator);
        if (std::ssize(fields) != columns) {
            return shell_fail("Error: %s line %d: expected %d columns of data but found %d\n", path,
                              lines.line_number(), columns, static_cast<int>(fields.size()));
        }
        if (!insert_record(insert, fields)) return shell_fail_with_error_of(db);
    }
    if (!lines.reached_end()) return shell_fail("Error: cannot read \"%s\"\n", path);
    return transaction.commit() ? kShellDone : shell_fail_with_error_of(db);
}

}  // namespace

int shell_command_backup(SqliteShellState& state, ShellArguments args) {
    std::vector<const char*> operands;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view option = args[i];
        if (!shell_skip(option, "-")) {
            if (operands.size() == 2) return shell_fail("too many arguments to .backup\n");
            operands.push_back(args[i].c_str());
        } else if (option == "key" && i + 1 < args.size()) {
            ++i;
        } else {
            return shell_fail("unknown option: %s\n", args[i].c_str());
        }
    }
    if (operands.empty()) return shell_fail("missing FILENAME argument on .backup\n");

    const SqliteDatabase file = open_other(operands.back(), SqliteAccess::kCreate);
    if (!file) return kShellFailed;
    const char* name = operands.size() == 2 ? operands[0] : "main";
    const int result = copy_database({state.db.get(), name}, {file.get(), "main"}, 0);
    return result == SQLITE_DONE ? kShellDone : shell_fail_with_error_of(file.get());
}

int shell_command_restore(SqliteShellState& state, ShellArguments args) {
    // Creating a file that is missing would replace the database with an empty one.
    const SqliteDatabase file = open_other(args.back().c_str(), SqliteAccess::kExisting);
    if (!file) return kShellFailed;

    const char* name = args.size() == 2 ? args[0].c_str() : "main";
    switch (copy_database({file.get(), "main"}, {state.db.get(), name}, kRestoreRetries)) {
        case SQLITE_DONE: return kShellDone;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return shell_fail("Error: source database is busy\n");
        default: return shell_fail_with_error_of(state.db.get());
    }
}

int shell_command_import(SqliteShellState& state, ShellArguments args) {
    if (state.display.separator.empty()) {
        return shell_fail("Error: non-null separator required for import\n");
    }
    sqlite3* const db = state.db.get();
    // As written, so that it can be quoted or name its database. The script can run any SQL anyway.
    const std::string& table = args[1];

    const SqliteStatement select{db, ("SELECT * FROM " + table).c_str()};
    if (!select) return shell_fail_with_error_of(db);
    const int columns = select.column_count();
    if (columns == 0) return kShellDone;

    std::string sql = "INSERT INTO " + table + " VALUES(?";
    for (int column = 1; column < columns; ++column) sql += ",?";
    SqliteStatement insert{db, (sql + ')').c_str()};
    if (!insert) return shell_fail_with_error_of(db);
    return import_file(state, args[0].c_str(), insert, columns);
}
