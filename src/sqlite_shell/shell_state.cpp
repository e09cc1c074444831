#include "sqlite_shell/shell_state.h"

#include <utility>

constinit bool shell_bail_on_error = false;
constinit bool shell_timer_on = false;
constinit unsigned shell_breakpoint_count = 0;
constinit char shell_main_prompt[] = "sqlite> ";
constinit char shell_continue_prompt[] = "   ...> ";

namespace {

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

bool shell_open_database(SqliteShellState& state, bool read_only) {
    sqlite_api.sqlite3_initialize();
    const auto access = read_only ? SqliteAccess::kReadOnly : SqliteAccess::kCreate;
    if (sqlite_open(state.db_path.c_str(), access, state.db) &&
        sqlite_api.sqlite3_create_function(state.db.get(), "shellstatic", 0, SQLITE_UTF8, nullptr,
                                           shell_static_sql_function, nullptr,
                                           nullptr) == SQLITE_OK) {
        return true;
    }
    shell_fail("Error: unable to open database \"%s\": %s\n", state.db_path.c_str(),
               sqlite_api.sqlite3_errmsg(state.db.get()));
    return false;
}

}  // namespace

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
