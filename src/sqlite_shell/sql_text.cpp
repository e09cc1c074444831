#include "sqlite_shell/sql_text.h"

#include <algorithm>

bool shell_skip(std::string_view& text, std::string_view characters) {
    const size_t count = std::min(text.find_first_not_of(characters), text.size());
    text.remove_prefix(count);
    return count > 0;
}

void shell_append_text(std::string& text, std::string_view append, char quote) {
    text += quote;
    for (size_t at = 0; (at = append.find(quote)) != std::string_view::npos;) {
        text.append(append, 0, at + 1) += quote;
        append.remove_prefix(at + 1);
    }
    text.append(append) += quote;
}

std::string shell_quoted(std::string_view text, char quote) {
    std::string quoted;
    shell_append_text(quoted, text, quote);
    return quoted;
}

bool shell_is_blank_sql(std::string_view text) {
    SqlScanner scanner;
    scanner.scan(text);
    return scanner.is_blank();
}

bool shell_is_terminator(std::string_view line) {
    shell_skip(line, kShellWhiteSpace);
    if (line.starts_with('/')) return shell_is_blank_sql(line.substr(1));
    return line.size() >= 2 && (line[0] == 'g' || line[0] == 'G') &&
           (line[1] == 'o' || line[1] == 'O') && shell_is_blank_sql(line.substr(2));
}

void SqlScanner::scan(std::string_view piece) {
    while (!piece.empty()) {
        if (context_ == Context::kCode) {
            scan_code(piece);
            continue;
        }
        // A doubled quote needs no care: it closes the quotes and opens them again.
        const size_t end = piece.find(closer_);
        if (end == std::string_view::npos) return;
        piece.remove_prefix(end + closer_.size());
        context_ = Context::kCode;
    }
}

// Takes code off the text, up to and with whatever opens the next quotes or comment.
void SqlScanner::scan_code(std::string_view& text) {
    while (!text.empty() && context_ == Context::kCode) {
        const char character = text.front();
        text.remove_prefix(1);
        switch (character) {
            case '\'': enter(Context::kQuotes, "'"); break;
            case '"': enter(Context::kQuotes, "\""); break;
            case '`': enter(Context::kQuotes, "`"); break;
            case '[': enter(Context::kQuotes, "]"); break;
            case '(': ++open_parentheses_; break;
            case ')': --open_parentheses_; break;
            case '-':
                if (!text.starts_with('-')) break;
                return enter(Context::kLineComment, "\n");
            case '/':
                if (!text.starts_with('*')) break;
                text.remove_prefix(1);
                return enter(Context::kBlockComment, "*/");
            default: break;
        }
        const bool is_white = character == ' ' || (character >= '\t' && character <= '\r');
        // Within a statement, SQLite does not count a vertical tab as white space.
        if (!is_white || (character == '\v' && last_token_ != 0)) last_token_ = character;
    }
}

void SqlScanner::enter(Context context, std::string_view closer) {
    context_ = context;
    closer_ = closer;
}
