// The commands that list what a database holds: .databases, .indices, .schema and .tables.

#include <algorithm>
#include <vector>

#include "sqlite_shell/meta_commands.h"
#include "sqlite_shell/output_modes.h"
#include "sqlite_shell/sql_text.h"

namespace {

// Works on a copy, so a listing can have its own mode, header and widths while the user's layout
// stays as it was. The stream, separator and null text carry over, and the row count starts again
// at zero for the new result.
ShellDisplay display_with(const SqliteShellState& state, const ShellLayout& layout) {
    ShellDisplay display = state.display;
    display.layout = layout;
    display.row_count = 0;
    return display;
}

// Called by sqlite3_exec for each row, with the pointer that list passed as its fourth argument;
// that must be a ShellDisplay.
int shell_row_callback(void* display, int count, char** values, char** names) {
    const auto size = static_cast<size_t>(count);
    // No exception may pass through SQLite.
    return shell_catching([&] {
        if (values)
            shell_print_row(*static_cast<ShellDisplay*>(display), {{names, size}, {values, size}});
        // sqlite3_exec goes on to the next row only after a zero, so this result has to be zero.
        return kShellDone;
    });
}

// Shows a query's rows in a layout of their own. `fallback` is for an error without a message.
int list(const SqliteShellState& state, const ShellLayout& layout, const std::string& query,
         const char* fallback) {
    ShellDisplay display = display_with(state, layout);
    char* message = nullptr;
    const int result = sqlite_api.sqlite3_exec(state.db.get(), query.c_str(), shell_row_callback,
                                               &display, &message);
    // Holds the allocated message until the function returns, which is after shell_fail has
    // printed it.
    const SqliteText owner{message};
    if (result == SQLITE_OK) return kShellDone;
    return shell_fail("Error: %s\n", message ? message : fallback);
}

// The schema tables are not listed in themselves.
int show_schema_table(const SqliteShellState& state, const std::string& create) {
    const std::string sql =
        create +
        " (\n  type text,\n  name text,\n  tbl_name text,\n  rootpage integer,\n  sql text\n)";
    // One made-up row with one column goes through the same printing as real schema rows, so it
    // looks like them.
    const char* const names[] = {"sql"};
    const char* const values[] = {sql.c_str()};
    ShellDisplay display = display_with(state, {ShellMode::kSemi});
    shell_print_row(display, {names, values});
    return kShellDone;
}

// Changes ASCII letters only, whatever the locale, as SQLite's own lower() does; the bytes of
// other UTF-8 characters stay as they are. .schema relies on the two agreeing.
std::string lower_case(std::string text) {
    for (char& character : text) {
        if (character >= 'A' && character <= 'Z') character += 'a' - 'A';
    }
    return text;
}

// Nothing when the databases cannot be listed.
std::optional<std::string> table_names_query(sqlite3* db) {
    constexpr int kNameColumn = 1;
    // The filter is repeated for each database, but the numbered parameter is the same one
    // everywhere, so a single bind serves the whole query.
    constexpr char kFilter[] =
        " WHERE type IN ('table','view')   AND name NOT LIKE 'sqlite_%'   AND name LIKE ?1";

    std::string query = std::string{"SELECT name FROM sqlite_master"} + kFilter;
    SqliteStatement databases{db, "PRAGMA database_list"};
    while (databases.next_row()) {
        const std::string name{databases.text(kNameColumn)};
        // The query already begins with main, so a second branch would list its tables twice.
        if (name == "main" || databases.type(kNameColumn) == SQLITE_NULL) continue;
        // An attached database aux adds SELECT 'aux.' || name FROM "aux".sqlite_master, so its
        // tables show up as aux.t.
        query += " UNION ALL SELECT " + shell_quoted(name + '.', '\'') + " || name FROM ";
        query += name == "temp" ? "sqlite_temp_master" : shell_quoted(name, '"') + ".sqlite_master";
        query += kFilter;
    }
    // The loop also ends on an error, and only finish tells that apart from the last row.
    if (databases.finish() != SQLITE_OK) return std::nullopt;
    return query + " ORDER BY 1";
}

// In as many columns as fit a line, each running from top to bottom.
void print_in_columns(FILE* out, const std::vector<std::string>& names) {
    constexpr size_t kLineWidth = 80;
    constexpr size_t kGap = 2;

    size_t width = 0;
    for (const std::string& name : names) width = std::max(width, name.size());
    // A longest name of 79 bytes gives 80 / 81 = 0; the floor of one column keeps the next line
    // from dividing by zero.
    const size_t columns = std::max<size_t>(kLineWidth / (width + kGap), 1);
    // Rounds up. Seven names, the longest of 12 bytes, give 80 / 14 = 5 columns and (7 + 4) / 5 =
    // 2 rows: the first shows names 0, 2, 4 and 6, the second 1, 3 and 5. No names give no rows.
    const size_t rows = (names.size() + columns - 1) / columns;
    for (size_t row = 0; row < rows; ++row) {
        for (size_t i = row; i < names.size(); i += rows) {
            std::fprintf(out, "%s%-*s", i == row ? "" : "  ", static_cast<int>(width),
                         names[i].c_str());
        }
        shell_write(out, "\n");
    }
}

}  // namespace

int shell_command_databases(SqliteShellState& state, ShellArguments) {
    return list(state, {ShellMode::kColumn, true, {3, 15, 58}}, "PRAGMA database_list; ",
                "querying the list of databases");
}

int shell_command_indices(SqliteShellState& state, ShellArguments args) {
    constexpr char kAll[] =
        "SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%' "
        "UNION ALL SELECT name FROM sqlite_temp_master WHERE type='index' ORDER BY 1";
    constexpr char kMatching[] =
        "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name LIKE shellstatic() "
        "UNION ALL SELECT name FROM sqlite_temp_master "
        "WHERE type='index' AND tbl_name LIKE shellstatic() ORDER BY 1";

    // sqlite3_exec cannot bind parameters, so the query gets the pattern through shellstatic().
    // The object must therefore stay in scope until list returns.
    const ShellStaticName pattern{args.empty() ? nullptr : args[0].c_str()};
    return list(state, {ShellMode::kList}, args.empty() ? kAll : kMatching,
                "querying sqlite_master and sqlite_temp_master");
}

int shell_command_schema(SqliteShellState& state, ShellArguments args) {
    const std::string both_schemas =
        "SELECT sql FROM   (SELECT sql sql, type type, tbl_name tbl_name, name name, rowid x"
        "     FROM sqlite_master UNION ALL"
        "   SELECT sql, type, tbl_name, name, rowid FROM sqlite_temp_master) ";
    // Entries without SQL text, such as the indexes SQLite makes for UNIQUE constraints, have
    // nothing to show.
    constexpr char kAll[] =
        "WHERE type!='meta' AND sql NOTNULL AND name NOT LIKE 'sqlite_%'ORDER BY rowid";
    // Compares the table an entry belongs to, so a table's indexes and triggers come with it. Both
    // sides are in lower case, so ASCII case does not matter even when LIKE is case-sensitive.
    constexpr char kMatching[] =
        "WHERE lower(tbl_name) LIKE shellstatic()  AND type!='meta' AND sql NOTNULL ORDER BY rowid";

    const std::string name = args.empty() ? "" : lower_case(args[0]);
    if (name == "sqlite_master") return show_schema_table(state, "CREATE TABLE " + name);
    if (name == "sqlite_temp_master") return show_schema_table(state, "CREATE TEMP TABLE " + name);

    const ShellStaticName pattern{args.empty() ? nullptr : name.c_str()};
    return list(state, {ShellMode::kSemi}, both_schemas + (args.empty() ? kAll : kMatching),
                "querying schema information");
}

int shell_command_tables(SqliteShellState& state, ShellArguments args) {
    sqlite3* const db = state.db.get();
    const auto query = table_names_query(db);
    if (!query) return shell_fail_with_error_of(db);

    SqliteStatement tables{db, query->c_str()};
    // Without an argument, "%" matches every name, so one query serves both cases.
    tables.bind(1, args.empty() ? "%" : args[0].c_str());
    std::vector<std::string> names;
    while (tables.next_row()) names.emplace_back(tables.text(0));
    // Checked before printing, so a failed read prints no partial list.
    if (tables.finish() != SQLITE_OK) return shell_fail_with_error_of(db);

    print_in_columns(state.display.out, names);
    return kShellDone;
}
