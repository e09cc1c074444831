/*
 * Runs the statements of a text one after another and shows their rows. shell_execute_sql compiles
 * the first statement of what is left, lets print_rows step through it, and goes on from where
 * SQLite stopped reading. print_rows hands each row to shell_print_row and lends the display the
 * statement meanwhile, so that insert mode can read blobs from it. Explanations and statistics
 * need the live statement too, so they are printed before it is finished.
 */
#include "sqlite_shell/query_runner.h"

#include <vector>

#include "sqlite_shell/output_modes.h"
#include "sqlite_shell/sql_text.h"

namespace {

// Selects the status call to use. kDatabaseThenReset also sets the counter back to zero, so the
// next report counts from this one.
enum class Source { kLibrary, kDatabase, kDatabaseThenReset, kStatement };
enum class Figures { kCurrent, kHighest, kBoth };

// The operation is a code for the source's own status call; the same number means something else
// to another source.
struct Statistic {
    const char* label;
    Source source;
    int operation;
    Figures figures;
    const char* unit = "";
};

using enum Source;
using enum Figures;

// clang-format off
constexpr Statistic kStatistics[] = {
    {"Memory Used:", kLibrary, SQLITE_STATUS_MEMORY_USED, kBoth, " bytes"},
    {"Number of Outstanding Allocations:", kLibrary, SQLITE_STATUS_MALLOC_COUNT, kBoth},
    {"Number of Pcache Overflow Bytes:", kLibrary, SQLITE_STATUS_PAGECACHE_OVERFLOW, kBoth, " bytes"},
    {"Number of Scratch Overflow Bytes:", kLibrary, SQLITE_STATUS_SCRATCH_OVERFLOW, kBoth, " bytes"},
    {"Largest Allocation:", kLibrary, SQLITE_STATUS_MALLOC_SIZE, kHighest, " bytes"},
    {"Largest Pcache Allocation:", kLibrary, SQLITE_STATUS_PAGECACHE_SIZE, kHighest, " bytes"},
    {"Largest Scratch Allocation:", kLibrary, SQLITE_STATUS_SCRATCH_SIZE, kHighest, " bytes"},
    {"Lookaside Slots Used:", kDatabase, SQLITE_DBSTATUS_LOOKASIDE_USED, kBoth},
    {"Successful lookaside attempts:", kDatabase, SQLITE_DBSTATUS_LOOKASIDE_HIT, kHighest},
    {"Lookaside failures due to size:", kDatabase, SQLITE_DBSTATUS_LOOKASIDE_MISS_SIZE, kHighest},
    {"Lookaside failures due to OOM:", kDatabase, SQLITE_DBSTATUS_LOOKASIDE_MISS_FULL, kHighest},
    {"Pager Heap Usage:", kDatabase, SQLITE_DBSTATUS_CACHE_USED, kCurrent, " bytes"},
    {"Page cache hits:", kDatabaseThenReset, SQLITE_DBSTATUS_CACHE_HIT, kCurrent},
    {"Page cache misses:", kDatabaseThenReset, SQLITE_DBSTATUS_CACHE_MISS, kCurrent},
    {"Page cache writes:", kDatabaseThenReset, SQLITE_DBSTATUS_CACHE_WRITE, kCurrent},
    {"Schema Heap Usage:", kDatabase, SQLITE_DBSTATUS_SCHEMA_USED, kCurrent, " bytes"},
    {"Statement Heap/Lookaside Usage:", kDatabase, SQLITE_DBSTATUS_STMT_USED, kCurrent, " bytes"},
    {"Fullscan Steps:", kStatement, SQLITE_STMTSTATUS_FULLSCAN_STEP, kCurrent},
    {"Sort Operations:", kStatement, SQLITE_STMTSTATUS_SORT, kCurrent},
    {"Autoindex Inserts:", kStatement, SQLITE_STMTSTATUS_AUTOINDEX, kCurrent},
};
// clang-format on

void print_statistics(FILE* out, sqlite3* db, sqlite3_stmt* statement) {
    for (const auto& [label, source, operation, figures, unit] : kStatistics) {
        // A counter that the library does not know leaves these untouched and shows as -1.
        int current = -1;
        int highest = -1;
        if (source == kLibrary) {
            sqlite_api.sqlite3_status(operation, &current, &highest, 0);
        } else if (source == kStatement) {
            // Sets no highest figure, so rows of this source must use kCurrent.
            current = sqlite_api.sqlite3_stmt_status(statement, operation, 0);
        } else {
            sqlite_api.sqlite3_db_status(db, operation, &current, &highest,
                                         source == kDatabaseThenReset);
        }
        // With 81920 now and 90112 at most, the first row ends in "81920 (max 90112) bytes".
        std::fprintf(out, "%-37s%d", label, figures == kHighest ? highest : current);
        if (figures == kBoth) std::fprintf(out, " (max %d)", highest);
        std::fprintf(out, "%s\n", unit);
    }
}

void print_explanation(FILE* out, sqlite3_stmt* statement) {
    // Only these versions know the operation. Later ones gave its number to another, which would
    // take the statement for a setting.
    constexpr int kFirstVersion = 3'007'010;
    // SQLite numbers version X.Y.Z as X*1000000 + Y*1000 + Z, so the range is 3.7.10 to 3.8.6,
    // both included.
    constexpr int kLastVersion = 3'008'006;

    const int version = sqlite_api.sqlite3_libversion_number();
    if (version < kFirstVersion || version > kLastVersion) return;
    if (!sqlite_api.sqlite3_test_control.address) return;
    const char* text = nullptr;
    sqlite_api.sqlite3_test_control(SQLITE_TESTCTRL_EXPLAIN_STMT, statement, &text);
    if (text) shell_write(out, text);
}

// A null pointer stands for NULL alone, so a blob in insert mode gets an empty text instead; its
// bytes are read through display.stmt. The text belongs to SQLite and lasts only until the next
// step.
const char* value_text(const SqliteStatement& row, int column, int type, ShellMode mode) {
    if (type == SQLITE_NULL) return nullptr;
    // Insert mode shows a blob's bytes, which reading it as text may convert.
    if (type == SQLITE_BLOB && mode == ShellMode::kInsert) return "";
    return row.text(column).data();
}

void print_rows(ShellDisplay& display, SqliteStatement& statement) {
    // A result without rows ends here, so it shows no header either.
    if (!statement.next_row()) return;
    const int count = statement.column_count();
    std::vector<const char*> names(count);
    std::vector<const char*> values(count);
    std::vector<int> types(count);
    for (int column = 0; column < count; ++column) {
        // Asked for after the first step, because that step may prepare the statement anew, which
        // would invalidate names fetched earlier.
        names[column] = sqlite_api.sqlite3_column_name(statement.get(), column);
        // SQLite returns null when memory runs out. Throwing here, before display.stmt is set,
        // leaves the display without a pointer to a dead statement.
        if (!names[column]) throw std::bad_alloc{};
    }

    display.stmt = statement.get();
    display.row_count = 0;
    do {
        for (int column = 0; column < count; ++column) {
            // The type is read before the text, since converting a value to text can change the
            // type that SQLite reports.
            types[column] = statement.type(column);
            values[column] = value_text(statement, column, types[column], display.layout.mode);
        }
        shell_print_row(display, {names, values, types});
    } while (statement.next_row());
    // The statement is soon finished, and a row printed later must not read from it.
    display.stmt = nullptr;
}

}  // namespace

int shell_execute_sql(SqliteShellState& state, const char* sql) {
    FILE* const out = state.display.out;
    // The text stays NUL-terminated because only its front is cut off. For "SELECT 1; SELECT 2;"
    // the first pass removes 9 bytes, and the blank is skipped so that white space at the end is
    // not compiled as a statement.
    for (std::string_view rest = sql; !rest.empty(); shell_skip(rest, kShellWhiteSpace)) {
        const char* tail = nullptr;
        SqliteStatement statement{state.db.get(), rest.data(), &tail};
        // A piece that holds only a comment compiles to no statement and no error; it is passed
        // over.
        if (statement) {
            if (state.echo_on) {
                const char* text = sqlite_api.sqlite3_sql(statement.get());
                std::fprintf(out, "%s\n", text ? text : rest.data());
            }
            if (state.display.layout.mode == ShellMode::kExplain) {
                print_explanation(out, statement.get());
            }
            print_rows(state.display, statement);
            if (state.stats_on) print_statistics(out, state.db.get(), statement.get());
        }
        // Errors from compiling and from stepping both surface here, and the return comes before
        // tail is used.
        if (const int result = statement.finish(); result != SQLITE_OK) return result;
        rest.remove_prefix(tail - rest.data());
    }
    return SQLITE_OK;
}
