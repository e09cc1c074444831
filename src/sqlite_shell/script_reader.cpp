#include "sqlite_shell/script_reader.h"

#include <sys/resource.h>

#include <algorithm>

#include "sqlite_shell/dump.h"
#include "sqlite_shell/meta_commands.h"
#include "sqlite_shell/query_runner.h"
#include "sqlite_shell/sql_text.h"

namespace {

constexpr int kDeepestScript = 32;

// The lines of a statement that is not complete yet. Adding one costs its own length, however long
// the statement has grown: only sqlite3_complete knows whether a semicolon ends a statement, but it
// starts over at every call, so it is asked only at a semicolon, and about each line once.
class PendingStatement {
public:
    bool empty() const { return text_.empty(); }
    bool is_blank() const { return scanner_.is_blank(); }
    bool in_quotes() const { return scanner_.in_quotes(); }
    const std::string& text() const { return text_; }

    /// Says whether the statement is complete with this line.
    bool add(std::string_view line) {
        const size_t start = text_.size();
        if (!empty()) text_ += '\n';
        text_ += line;
        scanner_.scan(std::string_view{text_}.substr(start));

        if (!scanner_.ends_in_semicolon()) return false;
        if (is_complete_with("")) return true;
        known_trigger_length_ = text_.size();
        return false;
    }

    void add_carriage_return() { text_ += '\r'; }

    /// Whether a semicolon would end the statement.
    bool lacks_only_semicolon() const { return scanner_.at_top_level() && is_complete_with(";"); }

    void clear() {
        text_.clear();
        scanner_ = {};
        known_trigger_length_ = 0;
    }

private:
    bool is_complete_with(std::string_view suffix) const {
        if (known_trigger_length_ == 0 && suffix.empty()) {
            return sqlite_api.sqlite3_complete(text_.c_str());
        }
        std::string sql = known_trigger_length_ > 0 ? "CREATE TRIGGER;" : "";
        sql.append(text_, known_trigger_length_) += suffix;
        return sqlite_api.sqlite3_complete(sql.c_str());
    }

    std::string text_;
    SqlScanner scanner_;
    /// A semicolon that ends nothing is inside a trigger, and that is all that matters of the text
    /// up to there.
    size_t known_trigger_length_ = 0;
};

struct CpuSeconds {
    double user = 0;
    double system = 0;
};

CpuSeconds cpu_seconds() {
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 0.000001;
    };
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// SQLite runs no statement that is longer, so reading one to its end would only take memory.
size_t longest_statement(sqlite3* db) {
    return static_cast<size_t>(sqlite_api.sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, -1));
}

class ScriptReader {
public:
    ScriptReader(SqliteShellState& state, FILE* in)
        : state_(state), longest_(longest_statement(state.db.get())), lines_(in, longest_) {}

    int run();

private:
    int take_command(std::string_view line);
    int take_sql(std::string_view line);
    int run_statement();
    int refuse_name_in_use();
    int refuse_long_statement();
    size_t length_with(std::string_view line) const;
    int fail(const char* reason) const;
    int check_end();
    bool in_transaction() const;
    int stop_if_rolled_back(bool was_in_transaction, int line);

    SqliteShellState& state_;
    size_t longest_;  ///< of a line, and of a statement
    ShellLineReader lines_;
    PendingStatement pending_;
    int first_line_ = 0;  ///< where the pending statement began
    bool has_crlf_lines_ = false;
};

int ScriptReader::run() {
    int result = kShellDone;
    while (result == kShellDone || !shell_bail_on_error) {
        if (state_.stopped) return kShellFailed;
        std::fflush(state_.display.out);
        const auto line = lines_.shell_read_line();
        if (!line) return check_end() == kShellDone ? result : kShellFailed;
        // SQLite would take the NUL for the end of the text, and drop the rest in silence.
        if (line->find('\0') != std::string_view::npos) {
            return shell_fail("Error: near line %d: NUL byte in the script\n",
                              lines_.line_number());
        }

        if (lines_.line_number() == 1) has_crlf_lines_ = lines_.dropped_carriage_return();

        const bool is_command = pending_.empty() && line->starts_with('.');
        const int line_result = is_command ? take_command(*line) : take_sql(*line);
        if (line_result == kShellQuit) break;
        if (line_result != kShellDone) result = kShellFailed;
    }
    return result;
}

bool ScriptReader::in_transaction() const {
    return sqlite_api.sqlite3_get_autocommit(state_.db.get()) == 0;
}

// After an error that made SQLite roll back the transaction, what follows would run, and stay, each
// statement on its own: nothing more runs.
int ScriptReader::stop_if_rolled_back(bool was_in_transaction, int line) {
    if (!was_in_transaction || in_transaction()) return kShellFailed;
    state_.stopped = true;
    return shell_fail("Error: near line %d: the transaction was rolled back\n", line);
}

int ScriptReader::take_command(std::string_view line) {
    if (state_.echo_on) std::puts(std::string{line}.c_str());
    const bool was_in_transaction = in_transaction();
    const int result = shell_run_meta_command(line, state_);
    if (result == kShellFailed) stop_if_rolled_back(was_in_transaction, lines_.line_number());
    if (result == kShellDone) ++state_.statements_run;
    return result;
}

int ScriptReader::take_sql(std::string_view line) {
    if (pending_.empty()) first_line_ = lines_.line_number();
    if (shell_is_terminator(line) && pending_.lacks_only_semicolon()) line = ";";
    if (length_with(line) > longest_) return refuse_long_statement();

    if (pending_.add(line)) {
        const int result = run_statement();
        pending_.clear();
        lines_.set_longest(longest_);
        return result;
    }
    // Between quotes a carriage return is data. So it is anywhere in a script whose own lines end
    // without one: there it belongs to a definition, which the schema keeps as it was typed.
    if (lines_.dropped_carriage_return() && (pending_.in_quotes() || !has_crlf_lines_)) {
        pending_.add_carriage_return();
    }
    if (pending_.is_blank()) pending_.clear();
    // A line that would make it too long need not be read whole.
    lines_.set_longest(longest_ - std::min(longest_, length_with("")));
    return kShellDone;
}

size_t ScriptReader::length_with(std::string_view line) const {
    return pending_.empty() ? line.size() : pending_.text().size() + 1 + line.size();
}

int ScriptReader::refuse_long_statement() {
    state_.stopped = true;
    state_.refusal = "the statement at line " + std::to_string(first_line_) + " is longer than " +
                     std::to_string(longest_) + " bytes, the most that SQLite runs";
    return shell_fail("Error: %s\n", state_.refusal.c_str());
}

int ScriptReader::run_statement() {
    const CpuSeconds start = shell_timer_on ? cpu_seconds() : CpuSeconds{};
    const bool was_in_transaction = in_transaction();
    const int result = [&] {
        const ShellReportsFailures reported_below;
        return shell_execute_sql(state_, pending_.text().c_str());
    }();
    if (shell_timer_on) {
        const CpuSeconds end = cpu_seconds();
        std::printf("CPU Time: user %f sys %f\n", end.user - start.user, end.system - start.system);
    }

    if (result != SQLITE_OK) {
        // A refusal says what was refused, where SQLite would say only that it was.
        fail(state_.refusal.empty() ? sqlite_api.sqlite3_errmsg(state_.db.get())
                                    : state_.refusal.c_str());
        return stop_if_rolled_back(was_in_transaction, first_line_);
    }
    if (pending_.text() != kDumpHeadLine) ++state_.statements_run;
    if (pending_.text() == kDumpRollbackLine) return fail("the dump was written with errors");
    if (pending_.text().starts_with(kDumpSchemaInsert)) return refuse_name_in_use();
    return kShellDone;
}

// Unlike a CREATE, a row in the schema is accepted for a name that is taken, and the database can
// then never be opened again.
int ScriptReader::refuse_name_in_use() {
    const std::string second_of_its_name =
        " FROM sqlite_master WHERE type='table' AND rootpage=0 AND EXISTS (SELECT 1"
        " FROM sqlite_master AS other WHERE other.rowid < sqlite_master.rowid"
        " AND other.type!='trigger' AND lower(other.name)=lower(sqlite_master.name))";
    sqlite3* const db = state_.db.get();

    SqliteStatement clash{db, ("SELECT name" + second_of_its_name).c_str()};
    const bool found = clash.next_row();
    const std::string name{found ? clash.text(0) : ""};
    if (clash.finish() != SQLITE_OK) return fail(sqlite_api.sqlite3_errmsg(db));
    if (!found) return kShellDone;

    sqlite_run(db, ("DELETE" + second_of_its_name).c_str());
    return fail(("table " + name + " already exists").c_str());
}

int ScriptReader::fail(const char* reason) const {
    return shell_fail("Error: near line %d: %s\n", first_line_, reason);
}

int ScriptReader::check_end() {
    if (lines_.too_long() && !pending_.empty()) return refuse_long_statement();
    if (lines_.too_long()) {
        state_.stopped = true;
        state_.refusal = "line " + std::to_string(lines_.line_number() + 1) +
                         " of the script is longer than " + std::to_string(longest_) +
                         " bytes, the most that SQLite runs";
        return shell_fail("Error: %s\n", state_.refusal.c_str());
    }
    if (!lines_.reached_end()) {
        return shell_fail("Error: cannot read line %d of the script\n", lines_.line_number() + 1);
    }
    if (!pending_.empty())
        return shell_fail("Error: incomplete SQL: %s\n", pending_.text().c_str());
    return kShellDone;
}

}  // namespace

int shell_process_stream(SqliteShellState& state, FILE* in) {
    if (state.script_depth == kDeepestScript) {
        // Each level could read it again, each of them twice: no end in sight.
        state.stopped = true;
        return shell_fail("Error: scripts nest deeper than %d\n", kDeepestScript);
    }
    ++state.script_depth;
    const int result = shell_catching([&] { return ScriptReader{state, in}.run(); });
    --state.script_depth;
    return result;
}

int shell_read_script(SqliteShellState& state, const char* path) {
    const ShellStream file = shell_open_file(path, "rb");
    return file ? shell_process_stream(state, file.get()) : kShellFailed;
}
