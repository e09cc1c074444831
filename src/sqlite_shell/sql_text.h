// What the shell has to know of SQL as text: quotes, comments and where a statement may end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::string_view kShellWhiteSpace = " \t\n\v\f\r";
inline constexpr std::string_view kShellDigits = "0123456789";

/// Takes the leading characters that are among `characters` off a text, and says if there were any.
bool shell_skip(std::string_view& text, std::string_view characters);

/// Appends `append` between two `quote` characters, doubling those inside it.
void shell_append_text(std::string& text, std::string_view append, char quote);
std::string shell_quoted(std::string_view text, char quote);

/// Whether a text holds only white space and comments that are closed.
bool shell_is_blank_sql(std::string_view text);

/// Whether a line holds just "go" or "/", which a script may use for a semicolon.
bool shell_is_terminator(std::string_view line);

/// Follows SQL that arrives in pieces, each ending where a line does, and looks at every byte once.
class SqlScanner {
public:
    void scan(std::string_view piece);

    bool in_quotes() const { return context_ == Context::kQuotes; }
    bool in_line_comment() const { return context_ == Context::kLineComment; }
    bool in_block_comment() const { return context_ == Context::kBlockComment; }
    /// Whether the next line begins outside quotes, comments and parentheses.
    bool at_top_level() const {
        return !in_quotes() && !in_block_comment() && open_parentheses_ <= 0;
    }

    /// Whether there has been only white space and comments that are closed.
    bool is_blank() const { return last_token_ == 0 && !in_block_comment(); }
    /// Whether there has been a semicolon, and since then only what is blank.
    bool ends_in_semicolon() const { return last_token_ == ';' && !in_block_comment(); }

private:
    enum class Context { kCode, kQuotes, kLineComment, kBlockComment };

    void scan_code(std::string_view& text);
    void enter(Context context, std::string_view closer);

    Context context_ = Context::kCode;
    std::string_view closer_;  ///< what ends the context
    char last_token_ = 0;      ///< the last character of code that was no white space
    ptrdiff_t open_parentheses_ = 0;
};
