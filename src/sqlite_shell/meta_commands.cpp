/*
 * Runs the shell's dot commands. A line is split into words, the first table entry that accepts
 * the first word and the number of arguments is chosen, and its function gets the shared
 * SqliteShellState and the remaining words. The table checks the argument counts beforehand, which
 * is why functions read args[0] without a test of their own. Settings stay in the state or in
 * shell-wide variables and affect what runs later. In a confined state, an entry that reaches
 * files is refused instead of run. Exceptions are dealt with once, around the whole dispatch.
 */
#include "sqlite_shell/meta_commands.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "sqlite_shell/dump.h"
#include "sqlite_shell/output_modes.h"
#include "sqlite_shell/script_reader.h"
#include "sqlite_shell/sql_text.h"

namespace {

// Counts the command's own word, so at most 49 arguments get through; further words on the line
// are dropped.
constexpr size_t kMostWords = 50;
// Limits only the name kept for .show; the file itself is opened under the full name.
constexpr size_t kLongestOutputName = 1023;

// Words

char take_first(std::string_view& text) {
    // The text must not be empty; callers make sure of that first.
    const char first = text.front();
    text.remove_prefix(1);
    return first;
}

// Takes what follows a backslash.
char take_escape(std::string_view& text) {
    // Takes at most three octal digits. The search gives npos when digits run to the end, so the
    // size is a limit too. For "101x" the three digits make 1, 8, then 65, the letter A.
    const size_t digits = std::min({text.find_first_not_of("01234567"), text.size(), size_t{3}});
    if (digits > 0) {
        int value = 0;
        for (size_t i = 0; i < digits; ++i) value = value * 8 + (take_first(text) - '0');
        // Keeps the low eight bits: \400 is 256 and becomes a NUL, which ends the word in
        // shell_unescape.
        return static_cast<char>(value);
    }
    // A character is sure to be left here, because shell_unescape stops before a lone backslash at
    // the end.
    switch (const char character = take_first(text)) {
        case 'n': return '\n';
        case 't': return '\t';
        case 'r': return '\r';
        default: return character;
    }
}

// Words go on as C strings, so an escaped NUL ends one.
std::string shell_unescape(std::string_view text) {
    std::string word;
    // A single backslash at the end has nothing to escape and is dropped, so the loop never calls
    // take_escape with empty text.
    while (!text.empty() && text != "\\") {
        const char character = take_first(text);
        word += character == '\\' ? take_escape(text) : character;
    }
    return word.substr(0, word.find('\0'));
}

// The line must start with the word, not with white space or nothing. Single quotes keep the text
// as written, while double-quoted and bare words have their escapes replaced. A quote that is
// never closed takes the rest of the line.
std::string take_word(std::string_view& line) {
    const char quote = line[0] == '\'' || line[0] == '"' ? take_first(line) : '\0';
    const size_t end = quote ? line.find(quote) : line.find_first_of(kShellWhiteSpace);
    const std::string_view word = line.substr(0, end);
    // Also drops the closing quote or the space after the word. At the end of the line there may
    // be none, and removing more than is left would be undefined.
    line.remove_prefix(std::min(word.size() + 1, line.size()));
    return quote == '\'' ? std::string{word} : shell_unescape(word);
}

// An empty word can come only from quotes, as in .nullvalue '', and it counts as an argument.
std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> words;
    shell_skip(line, kShellWhiteSpace);
    while (!line.empty() && words.size() < kMostWords) {
        words.push_back(take_word(line));
        shell_skip(line, kShellWhiteSpace);
    }
    return words;
}

bool shell_parse_boolean(const std::string& text) {
    // Looks at the digits without converting them, so no number is too long: "00" is false and
    // "10" is true.
    if (!text.empty() && text.find_first_not_of(kShellDigits) == std::string::npos) {
        return text.find_first_not_of('0') != std::string::npos;
    }
    const auto is = [&](const char* word) { return strcasecmp(text.c_str(), word) == 0; };
    if (is("on") || is("yes")) return true;
    if (!is("off") && !is("no")) {
        // Only a message: the caller still sets its flag, to false, and its command still reports
        // success.
        shell_fail("ERROR: Not a boolean value: \"%s\". Assuming \"no\".\n", text.c_str());
    }
    return false;
}

// Settings

int set_flag(bool& flag, ShellArguments args) {
    flag = shell_parse_boolean(args[0]);
    return kShellDone;
}

int set_text(std::string& setting, ShellArguments args) {
    // Cuts by bytes, so a longer text loses its end without a message.
    setting = args[0].substr(0, kShellSettingLength);
    return kShellDone;
}

int bail(SqliteShellState&, ShellArguments args) {
    // This flag belongs to the whole shell, not to one state; the timer's is the same.
    return set_flag(shell_bail_on_error, args);
}

int echo(SqliteShellState& state, ShellArguments args) {
    return set_flag(state.echo_on, args);
}

int headers(SqliteShellState& state, ShellArguments args) {
    // The flag is part of the layout, so a change made while explain is on is lost when .explain
    // off brings the saved layout back.
    return set_flag(state.display.layout.show_header, args);
}

int stats(SqliteShellState& state, ShellArguments args) {
    return set_flag(state.stats_on, args);
}

int timer(SqliteShellState&, ShellArguments args) {
    return set_flag(shell_timer_on, args);
}

int nullvalue(SqliteShellState& state, ShellArguments args) {
    return set_text(state.display.null_text, args);
}

int separator(SqliteShellState& state, ShellArguments args) {
    return set_text(state.display.separator, args);
}

int prompt(SqliteShellState&, ShellArguments args) {
    char* const prompts[] = {shell_main_prompt, shell_continue_prompt};
    for (size_t i = 0; i < std::min(args.size(), std::size(prompts)); ++i) {
        // copy returns the number of bytes it wrote, which is where the terminator goes. Each
        // buffer therefore needs room for kShellSettingLength bytes and one more. With a single
        // argument the continuation prompt stays as it was.
        prompts[i][args[i].copy(prompts[i], kShellSettingLength)] = '\0';
    }
    return kShellDone;
}

int timeout(SqliteShellState& state, ShellArguments args) {
    // SQLite waits this many milliseconds for a lock; zero or less turns waiting off.
    sqlite_api.sqlite3_busy_timeout(state.db.get(), shell_parse_int(args[0]));
    return kShellDone;
}

int width(SqliteShellState& state, ShellArguments args) {
    // Each argument fills one width without a bounds check in the loop, so the array must have
    // room for as many as a line can carry. Widths beyond the last argument keep their values.
    static_assert(kMostWords <= std::tuple_size_v<ShellWidths>);
    for (size_t i = 0; i < args.size(); ++i) {
        state.display.layout.col_width[i] = shell_parse_int(args[i]);
    }
    return kShellDone;
}

int explain(SqliteShellState& state, ShellArguments args) {
    ShellLayout& layout = state.display.layout;
    if (args.empty() || shell_parse_boolean(args[0])) {
        // Saved only the first time. A second .explain would otherwise save the explain layout
        // over the user's own.
        if (!state.explain_saved) state.explain_saved = layout;
        // Replaces mode, header and widths together; the eight widths are for the eight columns of
        // EXPLAIN.
        layout = {ShellMode::kExplain, true, {4, 13, 4, 4, 4, 13, 2, 13}};
    } else if (state.explain_saved) {
        layout = *state.explain_saved;
        // Emptying it also marks explain as off, which is what .show reports. Without a saved
        // layout, .explain off does nothing.
        state.explain_saved.reset();
    }
    return kShellDone;
}

void shell_set_table_name(std::string& slot, const std::string& name) {
    const auto is_plain = [](unsigned char byte) {
        // The range test keeps bytes of UTF-8 characters out, whatever the locale says of them.
        return byte == '_' || (byte < 0x80 && std::isalnum(byte));
    };
    // The first digit may be anywhere but at position 0: t1 stays bare, while 1t and an empty name
    // are quoted.
    const bool is_identifier = !name.empty() && name.find_first_of(kShellDigits) != 0 &&
                               std::all_of(name.begin(), name.end(), is_plain);
    slot = is_identifier ? name : shell_quoted(name, '\'');
}

int mode(SqliteShellState& state, ShellArguments args) {
    struct Choice {
        std::string_view name;
        ShellMode mode;
        // Null leaves the separator alone, so .mode list after .mode tabs still uses the tab.
        const char* separator = nullptr;
    };
    static constexpr Choice kChoices[] = {
        {"line", ShellMode::kLine},       {"lines", ShellMode::kLine},
        {"column", ShellMode::kColumn},   {"columns", ShellMode::kColumn},
        {"list", ShellMode::kList},       {"html", ShellMode::kHtml},
        {"tcl", ShellMode::kTcl, " "},    {"csv", ShellMode::kCsv, ","},
        {"tabs", ShellMode::kList, "\t"}, {"insert", ShellMode::kInsert},
    };

    const bool names_table = args.size() == 2;
    if (names_table && args[0] != "insert") {
        return shell_fail("Error: invalid arguments:  \"%s\". Enter \".help\" for help\n",
                          args[1].c_str());
    }
    for (const Choice& choice : kChoices) {
        // Mode names must match in full, unlike command names, which may be shortened.
        if (choice.name != args[0]) continue;
        state.display.layout.mode = choice.mode;
        if (choice.separator) state.display.separator = choice.separator;
        if (choice.mode == ShellMode::kInsert) {
            shell_set_table_name(state.display.dest_table, names_table ? args[1] : "table");
        }
        return kShellDone;
    }
    return shell_fail("Error: mode should be one of: column csv html insert line list tabs tcl\n");
}

int show(SqliteShellState& state, ShellArguments) {
    const ShellDisplay& display = state.display;
    FILE* const out = display.out;
    const auto print_text = [&](const char* label, const char* text) {
        // Right-aligns each label in nine characters and cuts longer ones, so a new label should
        // have at most nine.
        std::fprintf(out, "%9.9s: %s\n", label, text);
    };
    const auto print_flag = [&](const char* label, bool on) {
        print_text(label, on ? "on" : "off");
    };
    const auto print_escaped = [&](const char* label, std::string_view text) {
        std::fprintf(out, "%9.9s: ", label);
        shell_print_escaped_string(out, text);
        shell_write(out, "\n");
    };
    std::string widths;
    for (const int width : display.layout.col_width) {
        // A zero ends the list: after .width 5 0 7 only the 5 is shown.
        if (width == 0) break;
        widths += std::to_string(width) + ' ';
    }

    print_flag("echo", state.echo_on);
    print_flag("explain", state.explain_saved.has_value());
    print_flag("headers", display.layout.show_header);
    print_text("mode", shell_mode_name(display.layout.mode));
    print_escaped("nullvalue", display.null_text);
    print_text("output", state.output_name.empty() ? "stdout" : state.output_name.c_str());
    print_escaped("separator", display.separator);
    print_flag("stats", state.stats_on);
    print_text("width", widths.c_str());
    return kShellDone;
}

// Streams

int output(SqliteShellState& state, ShellArguments args) {
    const std::string& name = args[0];
    // Set before the old file is closed, so the display never points at a closed stream, and
    // output falls back to stdout if the new file cannot be opened.
    state.display.out = stdout;
    state.output_name.clear();
    // Remembered until the end: if the old file was not fully written, the command fails, although
    // the new output is already in use.
    const bool last_was_written = shell_close_output(state.output_file);
    if (name.starts_with('|')) return shell_fail("Error: cannot open pipe \"%s\"\n", &name[1]);

    state.output_file = shell_open_output(name);
    if (!state.output_file) {
        if (name == "off") return kShellFailed;
        return shell_fail("Error: cannot write to \"%s\"\n", name.c_str());
    }
    state.display.out = state.output_file.get();
    state.output_name = name.substr(0, kLongestOutputName);
    return last_was_written ? kShellDone : kShellFailed;
}

int log_to(SqliteShellState& state, ShellArguments args) {
    shell_close_output(state.log_out);
    state.log_out = shell_open_output(args[0]);
    return kShellDone;
}

// SQLite passes back the stream given to sqlite3_trace, so that stream has to stay open as long as
// tracing is on.
void shell_trace_callback(void* stream, const char* sql) {
    std::fprintf(static_cast<FILE*>(stream), "%s\n", sql);
}

int trace(SqliteShellState& state, ShellArguments args) {
    // First, so that what the old stream still holds cannot land in a new one on the same file.
    shell_trace_to(state, nullptr);
    shell_trace_to(state, shell_open_output(args[0]));
    return kShellDone;
}

// The rest

int breakpoint(SqliteShellState&, ShellArguments) {
    ++shell_breakpoint_count;
    return kShellDone;
}

int dump(SqliteShellState& state, ShellArguments args) {
    return shell_dump(state.db.get(), args.empty() ? nullptr : args[0].c_str(), state.display.out);
}

int print(SqliteShellState& state, ShellArguments args) {
    for (size_t i = 0; i < args.size(); ++i) {
        // Words are joined by one space, however many were typed between them; quotes keep inner
        // spaces.
        std::fprintf(state.display.out, "%s%s", i > 0 ? " " : "", args[i].c_str());
    }
    shell_write(state.display.out, "\n");
    return kShellDone;
}

int quit(SqliteShellState&, ShellArguments) {
    return kShellQuit;
}

int read_script(SqliteShellState& state, ShellArguments args) {
    // The script shares this state, so settings it changes remain after it ends.
    return shell_read_script(state, args[0].c_str());
}

int version(SqliteShellState& state, ShellArguments) {
    std::fprintf(state.display.out, "SQLite %s %s\n", sqlite_api.sqlite3_libversion(),
                 sqlite_api.sqlite3_sourceid());
    return kShellDone;
}

int vfsname(SqliteShellState& state, ShellArguments args) {
    const char* database = args.size() == 1 ? args[0].c_str() : "main";
    char* answer = nullptr;
    // SQLite allocates the answer and the caller must free it, hence the owner on the next line. A
    // VFS that does not answer leaves it null, and nothing is printed.
    sqlite_api.sqlite3_file_control(state.db.get(), database, SQLITE_FCNTL_VFSNAME, &answer);
    if (const SqliteText name{answer}) std::fprintf(state.display.out, "%s\n", name.get());
    return kShellDone;
}

enum class Reach {
    kDatabase,  ///< the database, or the streams that the shell already has
    kFiles,     ///< other files, or the library's insides: not in a restore
};

struct Command {
    std::string_view name;
    size_t shortest_word;  ///< a name may be cut down to this
    size_t fewest_args;
    size_t most_args;
    ShellCommand* run;
    Reach reach = Reach::kDatabase;

    // The word must be a beginning of the name and long enough. With five letters required,
    // "timeo" finds timeout and "timer" finds timer, but "time" fits neither. A minimum of at
    // least one keeps an empty word from matching.
    bool accepts(std::string_view word, size_t args) const {
        return word.size() >= shortest_word && name.starts_with(word) && args >= fewest_args &&
               args <= most_args;
    }
};

// No real limit, since a line never yields more words than this.
constexpr size_t kAny = kMostWords;
constexpr Reach kFiles = Reach::kFiles;

// The first that accepts a line runs it: ".h" is help, and ".h on" switches the headers on.
// clang-format off
constexpr Command kCommands[] = {
    {"backup",     3, 0, kAny, shell_command_backup, kFiles},
    {"bail",       3, 1, 1,    bail},
    {"breakpoint", 3, 0, kAny, breakpoint},
    {"databases",  2, 0, 0,    shell_command_databases},
    {"dump",       1, 0, 1,    dump},
    {"echo",       1, 1, 1,    echo},
    {"exit",       1, 0, kAny, quit},
    {"explain",    1, 0, 1,    explain},
    {"headers",    1, 1, 1,    headers},
    {"help",       1, 0, kAny, shell_command_help},
    {"import",     1, 2, 2,    shell_command_import, kFiles},
    {"indices",    1, 0, 1,    shell_command_indices},
    {"log",        1, 1, kAny, log_to, kFiles},
    {"mode",       1, 1, 2,    mode},
    {"nullvalue",  1, 1, 1,    nullvalue},
    {"output",     1, 1, 1,    output, kFiles},
    {"print",      3, 0, kAny, print},
    {"prompt",     1, 1, 2,    prompt},
    {"quit",       1, 0, 0,    quit},
    {"read",       3, 1, 1,    read_script, kFiles},
    {"restore",    3, 1, 2,    shell_command_restore, kFiles},
    {"schema",     1, 0, 1,    shell_command_schema},
    {"separator",  1, 1, 1,    separator},
    {"show",       1, 0, 0,    show},
    {"stats",      1, 1, 1,    stats},
    {"tables",     2, 0, 1,    shell_command_tables},
    {"testctrl",   8, 1, kAny, shell_command_testctrl, kFiles},
    {"timeout",    5, 1, 1,    timeout},
    {"timer",      5, 1, 1,    timer},
    {"trace",      1, 1, kAny, trace, kFiles},
    {"version",    1, 0, kAny, version},
    {"vfsname",    2, 0, kAny, vfsname},
    {"width",      1, 1, kAny, width},
};
// clang-format on

// What follows such a line was written to make use of it: nothing more runs.
int refuse(SqliteShellState& state, std::string_view name) {
    // Marks the whole state as stopped and keeps the reason in it, besides failing this one
    // command.
    state.stopped = true;
    state.refusal = "a restore does not run .";
    (state.refusal += name) += ", which reaches beyond its database";
    return shell_fail("Error: %s\n", state.refusal.c_str());
}

int dispatch(SqliteShellState& state, ShellArguments words) {
    if (words.empty()) return kShellDone;
    const ShellArguments args = words.subspan(1);
    for (const Command& command : kCommands) {
        if (!command.accepts(words[0], args.size())) continue;
        // Tested only after an entry has matched, so a shortened name is refused like the full
        // one: .o f is output. The message uses the table's full name.
        if (state.confined && command.reach == Reach::kFiles) return refuse(state, command.name);
        return command.run(state, args);
    }
    // A known command with the wrong number of arguments ends here too, such as .echo alone.
    return shell_fail(
        "Error: unknown command or invalid arguments:  \"%s\". Enter \".help\" for help\n",
        words[0].c_str());
}

}  // namespace

int shell_run_meta_command(std::string_view line, SqliteShellState& state) {
    // Drops the first character without looking at it, so callers pass the line with its dot. The
    // list of words lives until dispatch returns, which keeps the views on it valid.
    return shell_catching([&] { return dispatch(state, split_words(line.substr(1))); });
}

int sqlite_shell_run_command(SqliteShellState& state, std::string_view command, FILE* out) {
    state.display.out = out;
    const int result = shell_run_meta_command(command, state);
    // Does not keep the caller's stream, which may be closed after this call; later output goes to
    // stderr, not to an earlier stream.
    state.display.out = stderr;
    // There is no session to end after a single command, so a quit counts as done.
    return result == kShellQuit ? kShellDone : result;
}

void shell_trace_to(SqliteShellState& state, ShellStream stream) {
    // Comes before the move, which would leave stream null and may close the old file while SQLite
    // still writes to it. A null stream switches tracing off.
    sqlite_api.sqlite3_trace(state.db.get(), stream ? shell_trace_callback : nullptr, stream.get());
    state.trace_out = std::move(stream);
}

// Reads the number at the start and ignores the rest: in base 10, "12ms" gives 12, and text
// without a number gives 0.
int shell_parse_int(const std::string& text, int base) {
    return static_cast<int>(std::strtoll(text.c_str(), nullptr, base));
}
