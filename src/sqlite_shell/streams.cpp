#include "sqlite_shell/streams.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <new>

namespace {

bool has_odd_quotes(std::string_view text) {
    return std::count(text.begin(), text.end(), '"') % 2 != 0;
}

size_t saturating_sum(size_t a, size_t b) {
    return a > SIZE_MAX - b ? SIZE_MAX : a + b;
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

// The line end counts too: a carriage return and a line feed.
std::string_view ShellLineReader::read_through_line_feed() {
    constexpr size_t kLineEnd = 2;

    line_size_ = 0;
    for (;;) {
        if (chunk_start_ == chunk_end_ && !fill()) break;
        const std::string_view rest{&chunk_[chunk_start_], chunk_end_ - chunk_start_};
        const size_t feed = rest.find('\n');
        const std::string_view piece = rest.substr(0, feed == rest.npos ? rest.size() : feed + 1);
        if (line_size_ + piece.size() > saturating_sum(longest_, kLineEnd)) {
            too_long_ = true;
            return "";
        }
        chunk_start_ += piece.size();
        // Most lines lie whole in the chunk, and need no copy.
        if (line_size_ == 0 && feed != rest.npos) {
            ++line_number_;
            return piece;
        }
        keep(piece);
        if (feed != rest.npos) break;
    }
    // Half a line may well mean something else than the whole of it.
    if (line_size_ == 0 || std::ferror(in_)) return "";
    ++line_number_;
    return {line_, line_size_};
}

bool ShellLineReader::fill() {
    if (std::ferror(in_)) return false;
    chunk_start_ = 0;
    chunk_end_ = std::fread(chunk_.get(), 1, kChunkBytes, in_);
    return chunk_end_ > 0;
}

// Grows by doubling, but never far beyond the bound.
void ShellLineReader::keep(std::string_view piece) {
    const size_t size = line_size_ + piece.size();
    if (size > line_capacity_) {
        const size_t capacity =
            std::max(size, std::min(2 * line_capacity_, saturating_sum(longest_, kChunkBytes)));
        char* const grown = static_cast<char*>(std::realloc(line_, capacity));
        if (!grown) throw std::bad_alloc{};
        line_ = grown;
        line_capacity_ = capacity;
    }
    std::memcpy(line_ + line_size_, piece.data(), piece.size());
    line_size_ = size;
}
