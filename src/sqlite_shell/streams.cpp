#include "sqlite_shell/streams.h"

#include <algorithm>
#include <cstdarg>

namespace {

bool has_odd_quotes(std::string_view text) {
    return std::count(text.begin(), text.end(), '"') % 2 != 0;
}

bool drop_last(std::string_view& text, char character) {
    if (!text.ends_with(character)) return false;
    text.remove_suffix(1);
    return true;
}

}  // namespace

ShellStream shell_open_file(const char* name, const char* mode) {
    ShellStream file{std::fopen(name, mode)};
    if (!file) shell_fail("Error: cannot open \"%s\"\n", name);
    return file;
}

ShellStream shell_open_output(const std::string& name) {
    if (name == "stdout") return ShellStream{stdout};
    if (name == "stderr") return ShellStream{stderr};
    if (name == "off") return nullptr;
    return shell_open_file(name.c_str(), "wb");
}

bool shell_flush(FILE* stream) {
    return std::fflush(stream) == 0 && !std::ferror(stream);
}

bool shell_close_output(ShellStream& stream) {
    FILE* const file = stream.release();
    if (!file) return true;
    const bool flushed = shell_flush(file);
    if (file == stdout || file == stderr) return true;
    if (std::fclose(file) == 0 && flushed) return true;
    shell_fail("Error: cannot write all of the output\n");
    return false;
}

int shell_fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    return 1;
}

std::optional<std::string_view> ShellLineReader::shell_read_line(bool csv) {
    std::string_view line = read_through_line_feed();
    if (line.empty()) return std::nullopt;

    if (csv && has_odd_quotes(line)) {
        record_ = line;
        do {
            line = read_through_line_feed();
            record_ += line;
        } while (!line.empty() && !has_odd_quotes(line));
        line = record_;
    }
    dropped_carriage_return_ = drop_last(line, '\n') && drop_last(line, '\r');
    return line;
}

std::string_view ShellLineReader::read_through_line_feed() {
    const ssize_t size = getline(&buffer_, &capacity_, in_);
    // Half a line may well mean something else than the whole of it.
    if (size <= 0 || std::ferror(in_)) return "";
    ++line_number_;
    return {buffer_, static_cast<size_t>(size)};
}
