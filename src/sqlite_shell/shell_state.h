// One instance of the SQL shell, on one database.
//
// The shell keeps some data for the whole process and takes no lock of its own: only one thread at
// a time may be anywhere in it. The entry points in sqlite_shell.h see to that.
#pragma once

#include <array>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "sqlite_shell/database.h"
#include "sqlite_shell/streams.h"

// The results of a command.
inline constexpr int kShellDone = 0;
inline constexpr int kShellFailed = 1;  ///< after a message on standard error
inline constexpr int kShellQuit = 2;

/// The longest separator, text for NULL and prompt.
inline constexpr size_t kShellSettingLength = 19;

enum class ShellMode { kLine, kColumn, kList, kSemi, kHtml, kInsert, kTcl, kCsv, kExplain };

/// A width for each of the first columns. 0 is automatic, and a negative one aligns right.
using ShellWidths = std::array<int, 100>;

/// The part of the display that `.explain` replaces for a while.
struct ShellLayout {
    ShellMode mode = ShellMode::kList;
    bool show_header = false;
    ShellWidths col_width{};
};

/// Where and how rows are shown. A command with a layout of its own works on a copy.
struct ShellDisplay {
    FILE* out = stderr;
    ShellLayout layout;
    std::string separator = "|";
    std::string null_text;
    std::string dest_table;  ///< for insert mode, already quoted where needed

    // The result that is being shown.
    sqlite3_stmt* stmt = nullptr;
    size_t row_count = 0;
    ShellWidths actual_width{};
};

struct SqliteShellState {
    ShellDisplay display;
    std::optional<ShellLayout> explain_saved;
    bool echo_on = false;
    bool stats_on = false;
    int script_depth = 0;  ///< how many scripts are being read, one inside the other
    bool stopped = false;  ///< no script reads another line
    /// A restore: what runs may read and write its database and nothing else, for a backup may
    /// come from anywhere. Commands and statements that name another file are refused.
    bool confined = false;
    std::string refusal;  ///< what was refused, which stopped the script
    /// Statements and commands that scripts ran with success, but for the first line of a dump.
    size_t statements_run = 0;

    std::string output_name;  ///< empty for standard output
    ShellStream output_file;  ///< what `.output` opened
    ShellStream trace_out;
    ShellStream log_out{stderr};

    std::string db_path;
    SqliteDatabase db;  ///< last, so that it is closed before the stream it traces to
};

// What a command sets here holds for the rest of the dump or restore that set it.
extern bool shell_bail_on_error;
extern bool shell_timer_on;
extern unsigned shell_breakpoint_count;
extern char shell_main_prompt[kShellSettingLength + 1];
extern char shell_continue_prompt[kShellSettingLength + 1];

/// Puts them back as they are at the start: each dump and restore begins from there.
void shell_reset_settings();

/// Opens a shell on a database; null, after a message, when that cannot be opened. The library must
/// have been bound. Destroying the state closes the database and every stream that commands opened.
std::unique_ptr<SqliteShellState> sqlite_shell_create(const char* db_path, bool read_only);

/// The collations that Android gives each connection. The shell's connections order them bytewise.
inline constexpr const char* kDeviceCollations[] = {"LOCALIZED", "UNICODE"};

/// Makes the shell a restore's: nothing that runs may open another file, and what tries is refused
/// and stops the script. False, after a message, when the library cannot see to that.
bool shell_confine(SqliteShellState& state);

/// Writes "Error: " and the last error of the database to standard error; returns `kShellFailed`.
int shell_fail_with_error_of(sqlite3* db);

/// While the object lives, this thread's calls report their own failures, or expect them: SQLite's
/// log of each error stays quiet, so that no failure is reported twice, nor one that is none.
class ShellReportsFailures {
public:
    ShellReportsFailures();
    ShellReportsFailures(const ShellReportsFailures&) = delete;
    ShellReportsFailures& operator=(const ShellReportsFailures&) = delete;
    ~ShellReportsFailures();
};

/// Makes the SQL function shellstatic() return a text while the object lives. It carries a table
/// pattern into a query without the pattern ever being read as SQL.
class ShellStaticName {
public:
    explicit ShellStaticName(const char* text);
    ShellStaticName(const ShellStaticName&) = delete;
    ShellStaticName& operator=(const ShellStaticName&) = delete;
    ~ShellStaticName();
};

/// Runs work that returns a command's result. When memory runs out, or the library lacks a
/// function, the work has failed.
int shell_catching(auto&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return shell_fail("Error: out of memory\n");
    } catch (const std::exception& error) {
        return shell_fail("Error: %s\n", error.what());
    }
}
