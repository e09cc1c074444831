#include "sqlite_shell/shell_state.h"

#include <cstring>
#include <utility>

constinit bool shell_bail_on_error = false;
constinit bool shell_timer_on = false;
constinit unsigned shell_breakpoint_count = 0;
constinit char shell_main_prompt[kShellSettingLength + 1] = "sqlite> ";
constinit char shell_continue_prompt[kShellSettingLength + 1] = "   ...> ";

namespace {

constexpr char kShellMainPrompt[] = "sqlite> ";
constexpr char kShellContinuePrompt[] = "   ...> ";

constinit bool shell_configured = false;
constinit const char* shell_static_name = nullptr;

void shell_static_sql_function(sqlite3_context* context, int, sqlite3_value**) {
    sqlite_api.sqlite3_result_text(context, shell_static_name, -1, SQLITE_STATIC);
}

void shell_sqlite_log_callback(void*, int code, const char* text) {
    std::fprintf(stderr, "(%d) %s\n", code, text);
}

// The library refuses this when the app has used it before, and its settings then stay.
void configure_library_once() {
    if (std::exchange(shell_configured, true)) return;
    sqlite_api.sqlite3_config(SQLITE_CONFIG_URI, 1);
    sqlite_api.sqlite3_config(SQLITE_CONFIG_LOG, shell_sqlite_log_callback, nullptr);
}

void shell_null_sql_function(sqlite3_context* context, int, sqlite3_value**) {
    sqlite_api.sqlite3_result_text(context, nullptr, -1, SQLITE_STATIC);
}

// fts3_tokenizer() hands out the address of a tokenizer's code and takes one to call, so a script
// could make the process jump anywhere. Where the library cannot switch the function off, it is
// replaced by one that knows no tokenizer.
bool shell_refuse_tokenizer_addresses(sqlite3* db) {
    if (sqlite_api.sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr) ==
        SQLITE_OK) {
        return true;
    }
    for (const int arguments : {1, 2}) {
        if (sqlite_api.sqlite3_create_function(db, "fts3_tokenizer", arguments, SQLITE_UTF8,
                                               nullptr, shell_null_sql_function, nullptr,
                                               nullptr) != SQLITE_OK) {
            return false;
        }
    }
    return true;
}

// The app's own connections take locks for a moment all the time.
constexpr int kBusyTimeoutMs = 5000;

bool shell_open_database(SqliteShellState& state, bool read_only) {
    sqlite_api.sqlite3_initialize();
    const auto access = read_only ? SqliteAccess::kReadOnly : SqliteAccess::kCreate;
    sqlite3* const db =
        sqlite_open(state.db_path.c_str(), access, state.db) ? state.db.get() : nullptr;
    if (db && shell_refuse_tokenizer_addresses(db) &&
        sqlite_api.sqlite3_busy_timeout(db, kBusyTimeoutMs) == SQLITE_OK &&
        sqlite_api.sqlite3_create_function(db, "shellstatic", 0, SQLITE_UTF8, nullptr,
                                           shell_static_sql_function, nullptr,
                                           nullptr) == SQLITE_OK) {
        return true;
    }
    shell_fail("Error: unable to open database \"%s\": %s\n", state.db_path.c_str(),
               sqlite_api.sqlite3_errmsg(state.db.get()));
    return false;
}

}  // namespace

void shell_reset_settings() {
    shell_bail_on_error = false;
    shell_timer_on = false;
    shell_breakpoint_count = 0;
    std::strcpy(shell_main_prompt, kShellMainPrompt);
    std::strcpy(shell_continue_prompt, kShellContinuePrompt);
}

std::unique_ptr<SqliteShellState> sqlite_shell_create(const char* db_path, bool read_only) {
    configure_library_once();
    auto state = std::make_unique<SqliteShellState>();
    state->db_path = db_path;
    if (!shell_open_database(*state, read_only)) return nullptr;
    return state;
}

int shell_fail_with_error_of(sqlite3* db) {
    return shell_fail("Error: %s\n", sqlite_api.sqlite3_errmsg(db));
}

ShellStaticName::ShellStaticName(const char* text) {
    shell_static_name = text;
}

ShellStaticName::~ShellStaticName() {
    shell_static_name = nullptr;
}
