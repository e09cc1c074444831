#include "sqlite_shell/dump.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "sqlite_shell/shell_state.h"
#include "sqlite_shell/sql_literal.h"
#include "sqlite_shell/sql_text.h"

namespace {

// A scan from the other end reaches the rows behind a damaged page.
constexpr char kBackwards[] = " ORDER BY rowid DESC";

// Far below SQLite's least limit on the columns of a result.
constexpr int kMostQuotedValues = 1000;
// Lines wait for their reals to be checked; the text of a value can be long.
constexpr size_t kLinesToHold = 64 * 1024;

bool has_dashes(std::string_view text) {
    return text.find("--") != std::string_view::npos;
}

// A view or an index may have "go" or "/" on a line of its own, where a restore would end it. A
// comment in front keeps the line in its statement. Nothing but its END ends a trigger.
std::string without_terminator_lines(std::string_view statement) {
    if (statement.starts_with("CREATE TRIGGER")) return std::string{statement};
    SqlScanner scanner;
    std::string text;
    while (!statement.empty()) {
        const size_t end = std::min(statement.find('\n'), statement.size() - 1) + 1;
        const std::string_view line = statement.substr(0, end);
        if (scanner.at_top_level() && shell_is_terminator(line)) text += "/**/ ";
        scanner.scan(line);
        text += line;
        statement.remove_prefix(end);
    }
    return text;
}

// The schema keeps a statement as it was typed, so it may end in a comment, which would swallow the
// semicolon and with it the next statement. Only then does the semicolon go on a line of its own:
// an index keeps what stands before its semicolon, and would grow by a line at every restore.
std::string terminated(std::string_view statement) {
    SqlScanner scanner;
    scanner.scan(statement);
    std::string text{statement};
    if (scanner.in_block_comment()) text += "*/";
    text += scanner.in_line_comment() ? "\n;\n" : ";\n";
    return without_terminator_lines(text);
}

// By the affinity that SQLite gives a declared type: whether most values will be reals, or may be.
// In an INTEGER or TEXT column a real is rare, and costs a query of its own.
bool holds_reals(std::string_view declared_type) {
    std::string type{declared_type};
    for (char& character : type) character = static_cast<char>(std::toupper(character));
    const auto has = [&](const char* part) { return type.find(part) != std::string::npos; };
    return !has("INT") && !has("CHAR") && !has("CLOB") && !has("TEXT");
}

/// The columns of a table, as the dump reads and writes them.
struct ColumnList {
    std::string selected;  ///< each name in double quotes, with ", " between them
    std::string inserted;  ///< the same with "," between them
    /// ", " and SqlLiteralWriter::quote_if_real of each, or NULL for one that seldom holds a real
    std::string quoted_if_real;
    int count = 0;
    /// What names the rowid, when it is no column's and must be written; else empty.
    std::string rowid;
};

class DumpWriter {
public:
    DumpWriter(sqlite3* db, FILE* out)
        : db_(db),
          out_(out),
          longest_(static_cast<size_t>(
              sqlite_api.sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, kLimitAsItIs))),
          literals_(db) {}

    /// Says whether everything was read and written.
    bool write(const char* pattern);

private:
    void write_everything();
    void write_matching(const char* pattern);

    void shell_run_schema_dump(const std::string& query);
    int write_tables(const std::string& query);
    void shell_dump_callback(std::string_view name, std::string_view type, std::string_view sql);
    void write_virtual_table(std::string_view name, std::string_view sql);
    void write_header_fields();
    void write_contents(std::string_view table, std::string_view prefix);
    ColumnList read_column_list(const std::string& quoted_table);
    bool has_key_index(const std::string& quoted_table);
    std::string name_of_rowid(const std::string& quoted_table,
                              const std::vector<std::string>& column_names);
    int write_rows(const std::string& table, const std::string& query, const std::string& head,
                   int values, std::string_view prefix);
    int refuse_long_row(const std::string& table);
    void shell_run_dump_query(const char* query);

    int finish_counting_errors(SqliteStatement& query);
    void write_error(int code, const std::string& message);
    std::string last_error() const { return for_comment(sqlite_api.sqlite3_errmsg(db_)); }
    static std::string for_comment(std::string_view message);

    static constexpr int kLimitAsItIs = -1;

    sqlite3* db_;
    FILE* out_;
    size_t longest_;  ///< statement that SQLite runs, here and so most likely in a restore
    SqlLiteralWriter literals_;
    int error_count_ = 0;
    bool writable_schema_ = false;  ///< the text has switched it on
};

bool DumpWriter::write(const char* pattern) {
    shell_write(out_, kDumpHeadLine);
    shell_write(out_, "\n");
    shell_write(out_, "BEGIN TRANSACTION;\n");
    // Were the process killed now, an empty file would restore without complaint.
    std::fflush(out_);

    // The savepoint holds one snapshot for all queries; the pragma lets a damaged schema load.
    sqlite_run(db_, "SAVEPOINT dump; PRAGMA writable_schema=ON");
    if (pattern) {
        write_matching(pattern);
    } else {
        write_header_fields();
        write_everything();
    }
    if (writable_schema_) shell_write(out_, "PRAGMA writable_schema=OFF;\n");
    sqlite_run(db_, "PRAGMA writable_schema=OFF;");
    sqlite_run(db_, "RELEASE dump;");

    // After a write that failed, a later one may succeed: a text with a hole must not commit.
    const bool whole = shell_flush(out_) && error_count_ == 0;
    shell_write(out_, whole ? "COMMIT;" : kDumpRollbackLine);
    shell_write(out_, "\n");
    return shell_flush(out_) && whole;
}

// The app's schema version: without it, the app would take the restored database for a new one.
// The application id tells apps and file managers whose database it is.
void DumpWriter::write_header_fields() {
    for (const std::string field : {"user_version", "application_id"}) {
        SqliteStatement value{db_, ("PRAGMA " + field).c_str()};
        const std::string number{value.next_row() ? value.text(0) : "0"};
        if (finish_counting_errors(value) == SQLITE_OK && number != "0") {
            shell_write(out_, "PRAGMA " + field);
            shell_write(out_, "=" + number + ";\n");
        }
    }
}

void DumpWriter::write_everything() {
    shell_run_schema_dump(
        "SELECT name, type, sql FROM sqlite_master "
        "WHERE sql NOT NULL AND type=='table' AND name!='sqlite_sequence'");
    shell_run_schema_dump(
        "SELECT name, type, sql FROM sqlite_master WHERE name=='sqlite_sequence'");
    shell_run_dump_query(
        "SELECT sql FROM sqlite_master WHERE sql NOT NULL AND type IN ('index','trigger','view')");
}

void DumpWriter::write_matching(const char* pattern) {
    const ShellStaticName static_name{pattern};
    shell_run_schema_dump(
        "SELECT name, type, sql FROM sqlite_master "
        "WHERE tbl_name LIKE shellstatic() AND type=='table'  AND sql NOT NULL");
    shell_run_dump_query(
        "SELECT sql FROM sqlite_master WHERE sql NOT NULL"
        "  AND type IN ('index','trigger','view')  AND tbl_name LIKE shellstatic()");
}

void DumpWriter::shell_run_schema_dump(const std::string& query) {
    const int result = write_tables(query);
    if (result == SQLITE_OK) return;
    if (result != SQLITE_CORRUPT) return write_error(result, last_error());

    ++error_count_;
    shell_write(out_, "/****** CORRUPTION ERROR *******/\n");
    std::fprintf(out_, "/****** %s ******/\n", last_error().c_str());
    if (write_tables(query + kBackwards) != SQLITE_OK) {
        std::fprintf(out_, "/****** ERROR: %s ******/\n", last_error().c_str());
    }
}

int DumpWriter::write_tables(const std::string& query) {
    SqliteStatement tables{db_, query.c_str()};
    while (tables.next_row()) shell_dump_callback(tables.text(0), tables.text(1), tables.text(2));
    return tables.finish();
}

void DumpWriter::shell_dump_callback(std::string_view name, std::string_view type,
                                     std::string_view sql) {
    // SQLite's own tables cannot be created by name: they come with what needs them.
    std::string_view prefix;
    if (name == "sqlite_sequence") {
        prefix = "DELETE FROM sqlite_sequence;\n";
    } else if (name == "sqlite_stat1") {
        shell_write(out_, "ANALYZE sqlite_master;\n");
    } else if (name.starts_with("sqlite_")) {
        return;
    } else if (sql.starts_with("CREATE VIRTUAL TABLE")) {
        return write_virtual_table(name, sql);
    } else {
        shell_write(out_, terminated(sql));
    }
    if (type == "table") write_contents(name, prefix);
}

// Its CREATE would also create its shadow tables, which the dump brings along with their rows.
void DumpWriter::write_virtual_table(std::string_view name, std::string_view sql) {
    if (!std::exchange(writable_schema_, true)) shell_write(out_, "PRAGMA writable_schema=ON;\n");
    const std::string quoted_name = shell_quoted(name, '\'');
    std::fprintf(out_, "%s%s,%s,0,%s);\n", kDumpSchemaInsert, quoted_name.c_str(),
                 quoted_name.c_str(), shell_quoted(sql, '\'').c_str());
}

// Rows whose rowid is no column's keep it: other rows and full-text indexes may refer to it.
void DumpWriter::write_contents(std::string_view table, std::string_view prefix) {
    const std::string name = shell_quoted(table, '"');
    const ColumnList columns = read_column_list(name);
    if (columns.selected.empty()) return;

    std::string query = "SELECT ";
    std::string head = "INSERT INTO " + name;
    if (!columns.rowid.empty()) {
        query += columns.rowid + ", ";
        head += "(" + columns.rowid + "," + columns.inserted + ")";
    }
    query += columns.selected;
    // Each value once more, as quote() would render it if it is a real: SQLite takes long over a
    // real, and longer still over a query of its own for each.
    const int values = columns.count + (columns.rowid.empty() ? 0 : 1);
    if (2 * values <= kMostQuotedValues) {
        if (!columns.rowid.empty()) query += ", NULL";
        query += columns.quoted_if_real;
    }
    query += " FROM " + name;
    head += " VALUES(";
    if (write_rows(name, query, head, values, prefix) == SQLITE_CORRUPT) {
        write_rows(name, query + kBackwards, head, values, "");
    }
}

// Empty, after an error comment, when the columns cannot be read.
ColumnList DumpWriter::read_column_list(const std::string& quoted_table) {
    constexpr int kNameColumn = 1;
    constexpr int kTypeColumn = 2;
    constexpr int kKeyColumn = 5;

    SqliteStatement info{db_, ("PRAGMA table_info(" + quoted_table + ");").c_str()};
    ColumnList columns;
    std::vector<std::string> names;
    int key_columns = 0;
    bool has_integer_key = false;
    while (info.next_row()) {
        if (!columns.selected.empty()) columns.selected += ", ";
        if (!columns.inserted.empty()) columns.inserted += ',';
        shell_append_text(columns.selected, info.text(kNameColumn), '"');
        shell_append_text(columns.inserted, info.text(kNameColumn), '"');
        columns.quoted_if_real += ", ";
        columns.quoted_if_real += holds_reals(info.text(kTypeColumn))
                                      ? SqlLiteralWriter::quote_if_real(info.text(kNameColumn))
                                      : "NULL";
        ++columns.count;
        names.emplace_back(info.text(kNameColumn));
        if (info.text(kKeyColumn) != "0") {
            ++key_columns;
            has_integer_key = strcasecmp(info.text(kTypeColumn).data(), "INTEGER") == 0;
        }
    }
    if (finish_counting_errors(info) != SQLITE_OK) return {};
    if (columns.selected.empty()) {
        write_error(SQLITE_ERROR, for_comment("no columns in table " + quoted_table));
        return {};
    }
    // An INTEGER PRIMARY KEY is the rowid, unless it needed an index of its own.
    const bool key_is_rowid = key_columns == 1 && has_integer_key && !has_key_index(quoted_table);
    // SQLite's own tables are found by their contents.
    const bool is_internal = quoted_table.starts_with("\"sqlite_");
    if (!key_is_rowid && !is_internal) columns.rowid = name_of_rowid(quoted_table, names);
    return columns;
}

bool DumpWriter::has_key_index(const std::string& quoted_table) {
    constexpr int kOriginColumn = 3;

    SqliteStatement indexes{db_, ("PRAGMA index_list(" + quoted_table + ");").c_str()};
    bool found = false;
    while (indexes.next_row()) {
        found = found ||
                (indexes.column_count() > kOriginColumn && indexes.text(kOriginColumn) == "pk");
    }
    finish_counting_errors(indexes);
    return found;
}

// Empty for a table without rowid, or one whose columns take all of its names.
std::string DumpWriter::name_of_rowid(const std::string& quoted_table,
                                      const std::vector<std::string>& column_names) {
    for (const std::string name : {"rowid", "_rowid_", "oid"}) {
        const auto is_name = [&](const std::string& column) {
            return strcasecmp(column.c_str(), name.c_str()) == 0;
        };
        if (std::any_of(column_names.begin(), column_names.end(), is_name)) continue;
        const std::string query = "SELECT " + name + " FROM ";
        // Fails for a table without rowid, as expected.
        const ShellReportsFailures expected;
        const SqliteStatement probe{db_, (query + quoted_table).c_str()};
        return probe ? name : "";
    }
    return {};
}

// `prefix` goes before the first row, if there is one.
// The lines wait until the reals in them have been checked. `values` columns of the query are
// values, and the rest, if any, quote_if_real of each.
int DumpWriter::write_rows(const std::string& table, const std::string& query,
                           const std::string& head, int values, std::string_view prefix) {
    SqliteStatement rows{db_, query.c_str()};
    std::string lines;
    const auto write_lines = [&] {
        literals_.check(lines);
        shell_write(out_, lines);
        lines.clear();
    };
    while (rows.next_row()) {
        if (!prefix.empty()) lines += std::exchange(prefix, "");
        const size_t line = lines.size();
        lines += head;
        literals_.take_row(rows, values);
        // Looked at before a value is written: a blob's text is twice its size.
        const auto fits = [&](int column) {
            return lines.size() - line + literals_.least_size(rows, column) < longest_;
        };
        const auto refuse = [&] {
            literals_.forget(lines);
            return refuse_long_row(table);
        };
        if (!fits(0)) return refuse();
        literals_.append(lines, rows, 0);
        const bool semicolon_on_own_line = has_dashes(std::string_view{lines}.substr(line));
        for (int column = 1; column < values; ++column) {
            if (!fits(column)) return refuse();
            lines += ',';
            literals_.append(lines, rows, column);
        }
        lines += semicolon_on_own_line ? ")\n;\n" : ");\n";
        if (lines.size() - line > longest_) return refuse();
        if (literals_.wants_check() || lines.size() >= kLinesToHold) write_lines();
    }
    write_lines();
    return finish_counting_errors(rows);
}

// No restore could run it. The dump has failed, and the rows held back are of no use.
int DumpWriter::refuse_long_row(const std::string& table) {
    shell_fail(
        "Error: a row of table %s is longer than the %zu bytes of a statement that SQLite "
        "runs\n",
        table.c_str(), longest_);
    write_error(SQLITE_TOOBIG, for_comment("a row of table " + table + " is too long"));
    return SQLITE_TOOBIG;
}

void DumpWriter::shell_run_dump_query(const char* query) {
    SqliteStatement definitions{db_, query};
    while (definitions.next_row()) {
        const std::string_view sql = definitions.text(0);
        shell_write(out_, terminated(sql));
    }
    finish_counting_errors(definitions);
}

int DumpWriter::finish_counting_errors(SqliteStatement& query) {
    const int result = query.finish();
    if (result != SQLITE_OK) write_error(result, last_error());
    return result;
}

void DumpWriter::write_error(int code, const std::string& message) {
    ++error_count_;
    std::fprintf(out_, "/**** ERROR: (%d) %s *****/\n", code, message.c_str());
}

// A message can quote a name from the database, which must not be able to end the comment.
std::string DumpWriter::for_comment(std::string_view message) {
    std::string text;
    for (const char character : message) {
        if (character == '/' && text.ends_with('*')) text += ' ';
        text += character;
    }
    return text;
}

}  // namespace

int shell_dump(sqlite3* db, const char* pattern, FILE* out) {
    if (DumpWriter{db, out}.write(pattern)) return kShellDone;
    return shell_fail("Error: the dump is incomplete\n");
}
