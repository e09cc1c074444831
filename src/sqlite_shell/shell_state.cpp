#include "sqlite_shell/shell_state.h"

#include <algorithm>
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
static_assert(sizeof kShellMainPrompt <= sizeof shell_main_prompt &&
              sizeof kShellContinuePrompt <= sizeof shell_continue_prompt);

constinit bool shell_configured = false;
constinit const char* shell_static_name = nullptr;
/// How many `ShellReportsFailures` this thread is inside.
constinit thread_local int shell_reports_failures = 0;

void shell_static_sql_function(sqlite3_context* context, int, sqlite3_value**) {
    sqlite_api.sqlite3_result_text(context, shell_static_name, -1, SQLITE_STATIC);
}

void shell_sqlite_log_callback(void*, int code, const char* text) {
    if (shell_reports_failures > 0) return;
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

// An app's tables and indexes may name the collations that Android gives each of its connections.
// An order no looser than the device's is enough here: values that differ there differ here, so no
// unique index refuses a row that the device kept. The app reindexes what it restored.
int binary_order(void*, int size_a, const void* a, int size_b, const void* b) {
    const int common = std::min(size_a, size_b);
    const int order = common > 0 ? std::memcmp(a, b, static_cast<size_t>(common)) : 0;
    return order != 0 ? order : size_a - size_b;
}

bool shell_add_device_collations(sqlite3* db) {
    return std::all_of(std::begin(kDeviceCollations), std::end(kDeviceCollations),
                       [&](const char* name) {
                           return sqlite_api.sqlite3_create_collation(
                                      db, name, SQLITE_UTF8, nullptr, binary_order) == SQLITE_OK;
                       });
}

// ATTACH, and VACUUM INTO, which attaches its file, open any database that the app can. Plain
// VACUUM attaches a temporary one, which has an empty name.
int confined_authorizer(void* context, int action, const char* file, const char*, const char*,
                        const char*) noexcept {
    if (action != SQLITE_ATTACH || (file && *file == '\0')) return SQLITE_OK;
    auto& state = *static_cast<SqliteShellState*>(context);
    state.stopped = true;
    try {
        const std::string name = file ? '"' + std::string{file} + '"' : "a computed name";
        state.refusal =
            "a restore opens no other database, as ATTACH or VACUUM INTO " + name + " would";
    } catch (const std::bad_alloc&) {
        // The statement fails all the same, with SQLite's own reason.
    }
    return SQLITE_DENY;
}

// The app's own connections take locks for a moment all the time.
constexpr int kBusyTimeoutMs = 5000;

bool shell_open_database(SqliteShellState& state, bool read_only) {
    sqlite_api.sqlite3_initialize();
    const auto access = read_only ? SqliteAccess::kReadOnly : SqliteAccess::kCreate;
    sqlite3* const db =
        sqlite_open(state.db_path.c_str(), access, state.db) ? state.db.get() : nullptr;
    if (db && shell_refuse_tokenizer_addresses(db) && shell_add_device_collations(db) &&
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
    std::ranges::copy(kShellMainPrompt, shell_main_prompt);
    std::ranges::copy(kShellContinuePrompt, shell_continue_prompt);
}

std::unique_ptr<SqliteShellState> sqlite_shell_create(const char* db_path, bool read_only) {
    configure_library_once();
    auto state = std::make_unique<SqliteShellState>();
    state->db_path = db_path;
    if (!shell_open_database(*state, read_only)) return nullptr;
    return state;
}

bool shell_confine(SqliteShellState& state) {
    sqlite3* const db = state.db.get();
    state.confined = true;
    // Off by default; a library built otherwise would load any code from any file.
    sqlite_api.sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    if (sqlite_api.sqlite3_set_authorizer(db, confined_authorizer, &state) == SQLITE_OK) {
        return true;
    }
    shell_fail_with_error_of(db);
    return false;
}

int shell_fail_with_error_of(sqlite3* db) {
    return shell_fail("Error: %s\n", sqlite_api.sqlite3_errmsg(db));
}

ShellReportsFailures::ShellReportsFailures() {
    ++shell_reports_failures;
}

ShellReportsFailures::~ShellReportsFailures() {
    --shell_reports_failures;
}

ShellStaticName::ShellStaticName(const char* text) {
    shell_static_name = text;
}

ShellStaticName::~ShellStaticName() {
    shell_static_name = nullptr;
}
