// The files that the shell reads and writes, and its error messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct ShellCloseStream {
    void operator()(FILE* stream) const {
        if (stream != stdout && stream != stderr) std::fclose(stream);
    }
};

/// Owns a stream, unless it is standard output or standard error.
using ShellStream = std::unique_ptr<FILE, ShellCloseStream>;

/// Opens a file; null, after a message, when it cannot be.
ShellStream shell_open_file(const char* name, const char* mode);

/// Opens a file for writing, where "stdout" and "stderr" name those streams and "off" none.
ShellStream shell_open_output(const std::string& name);

/// Flushes a stream, and says whether all that was ever written to it has arrived.
bool shell_flush(FILE* stream);

/// Gives up a stream, which may be null. False, after a message, when it is a file that did not
/// take all that was written to it.
bool shell_close_output(ShellStream& stream);

inline void shell_write(FILE* out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

/// Writes a message to standard error, and returns 1: the result of a command that failed.
[[gnu::format(printf, 1, 2)]] int shell_fail(const char* format, ...);

/// Reads lines, each of at most `longest` bytes without its line end.
class ShellLineReader {
public:
    explicit ShellLineReader(FILE* in, size_t longest = SIZE_MAX) : in_(in), longest_(longest) {}
    ShellLineReader(const ShellLineReader&) = delete;
    ShellLineReader& operator=(const ShellLineReader&) = delete;
    ~ShellLineReader() { std::free(line_); }

    /// The next line without its line end, valid until the next call; nothing when there is no more
    /// to be had. With `csv`, a line end between double quotes is part of the line.
    std::optional<std::string_view> shell_read_line(bool csv = false);

    /// Lowers the bound for the lines still to come.
    void set_longest(size_t longest) { longest_ = longest; }
    /// How many lines of the file have been read.
    int line_number() const { return line_number_; }
    /// Whether the last line ended in a carriage return and a line feed.
    bool dropped_carriage_return() const { return dropped_carriage_return_; }
    /// Once there are no more lines: whether that is because the whole file has been read.
    bool reached_end() const { return !too_long_ && std::feof(in_) && !std::ferror(in_); }
    /// Once there are no more lines: whether that is because the next one is too long. What it
    /// holds beyond the bound has not been read.
    bool too_long() const { return too_long_; }

private:
    static constexpr size_t kChunkBytes = 64 * 1024;

    std::string_view read_through_line_feed();
    bool fill();
    void keep(std::string_view piece);

    FILE* in_;
    size_t longest_;
    std::unique_ptr<char[]> chunk_{new char[kChunkBytes]};
    size_t chunk_start_ = 0;  ///< what has not been handed out yet
    size_t chunk_end_ = 0;
    char* line_ = nullptr;  ///< a line that did not lie whole in the chunk
    size_t line_size_ = 0;
    size_t line_capacity_ = 0;
    std::string record_;
    int line_number_ = 0;
    bool dropped_carriage_return_ = false;
    bool too_long_ = false;
};
