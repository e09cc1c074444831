/*
 * Formats each log line whole in a buffer on the caller's stack and hands it on in one piece.
 * `pj_log` and `pj_perror` drop lines above the level; `log_line` then puts time, sender, message,
 * reason and newline together in a `Line`. `write_line` gives the result to the thread's innermost
 * hold, or to the current writer if there is none. Level, decoration and writer are atomics, while
 * the hold is thread-local and so needs no lock.
 */
#include "framework/base/log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <span>
#include <utility>

#include "framework/base/clock.h"
#include "runtime/log.h"

namespace {

constinit std::atomic<int> max_level = 4;
constinit std::atomic<unsigned> decor_flags =
    PJ_LOG_HAS_TIME | PJ_LOG_HAS_MICRO_SEC | PJ_LOG_HAS_SENDER | PJ_LOG_HAS_NEWLINE;
constinit std::atomic<pj_log_func> log_writer = pj_log_write;
constinit thread_local pj_log_hold* hold = nullptr;

void write_line(int level, const char* text, int length) {
    if (hold) {
        hold->keep(level, text, length);
    } else {
        log_writer.load()(level, text, length);
    }
}

/// A line in the making. What does not fit is cut off.
class Line {
public:
    [[gnu::format(printf, 2, 0)]] void vappend(const char* format, va_list args) {
        const int added = std::vsnprintf(text_ + length_, sizeof text_ - length_, format, args);
        // `vsnprintf` returns the length it wanted, not what it wrote, and a negative number on
        // failure. At length 4000, a text of 200 gives 4200, which is brought down to 4095, so the
        // room passed next time is at least 1.
        length_ = std::min<int>(length_ + std::max(added, 0), sizeof text_ - 1);
    }

    [[gnu::format(printf, 2, 3)]] void append(const char* format, ...) {
        va_list args;
        va_start(args, format);
        vappend(format, args);
        va_end(args);
    }

    void write(int level) {
        text_[length_] = '\0';
        write_line(level, text_, length_);
    }

private:
    char text_[4096];
    int length_ = 0;
};

void append_time(Line& line, bool with_microseconds) {
    using namespace std::chrono;
    const nanoseconds now = pj_wall_time();
    const auto whole_seconds = static_cast<time_t>(duration_cast<seconds>(now).count());
    tm local{};
    localtime_r(&whole_seconds, &local);

    line.append("%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    // The remainder drops whole seconds: 12.345678901 s leaves 0.345678901 s, printed as 345678.
    if (with_microseconds) line.append(".%06d", static_cast<int>(now % 1s / 1us));
    line.append(" ");
}

[[gnu::format(printf, 4, 0)]] void log_line(int level, const char* sender, const char* reason,
                                            const char* format, va_list args) {
    const unsigned decor = decor_flags;
    Line line;
    if (decor & PJ_LOG_HAS_TIME) append_time(line, decor & PJ_LOG_HAS_MICRO_SEC);
    if (decor & PJ_LOG_HAS_SENDER) line.append("%s ", sender);
    line.vappend(format, args);
    if (reason) line.append(": %s", reason);
    if (decor & PJ_LOG_HAS_NEWLINE) line.append("\n");
    line.write(level);
}

}  // namespace

void pj_log(int level, const char* sender, const char* format, ...) {
    if (level > max_level) return;
    va_list args;
    va_start(args, format);
    log_line(level, sender, nullptr, format, args);
    va_end(args);
}

void pj_perror(int level, const char* sender, pj_status_t status, const char* format, ...) {
    if (level > max_level) return;
    va_list args;
    va_start(args, format);
    // The temporary `StatusText` lives until the whole call returns, so the pointer stays valid
    // while the line is formatted.
    log_line(level, sender, StatusText(status).c_str(), format, args);
    va_end(args);
}

void pj_log_set_level(int level) {
    max_level = level;
}

int pj_log_get_level() {
    return max_level;
}

void pj_log_set_decor(unsigned decor) {
    decor_flags = decor;
}

unsigned pj_log_get_decor() {
    return decor_flags;
}

pj_log_func pj_log_set_log_func(pj_log_func writer) {
    return log_writer.exchange(writer);
}

pj_log_hold::pj_log_hold() : outer_(std::exchange(hold, this)) {}

pj_log_hold::~pj_log_hold() {
    // Must come before the replay, or `write_line` would hand the lines back to this hold. With an
    // outer hold they move there, and count against its room.
    hold = outer_;
    for (Line& line : std::span{lines_}.first(count_))
        write_line(line.level, line.text.data(), line.length);
    if (dropped_ > 0) pj_log(2, "log", "%u lines dropped while the log was held", dropped_);
}

void pj_log_hold::keep(int level, const char* text, int length) {
    if (count_ == lines_.size()) {
        ++dropped_;
        return;
    }
    Line& line = lines_[count_++];
    line.level = level;
    line.length = std::min<int>(length, line.text.size() - 1);
    std::copy_n(text, line.length, line.text.begin());
    // A cut line keeps its line break: of 300 characters ending in a newline, 254 are kept and the
    // 255th becomes the newline.
    if (line.length < length && text[length - 1] == '\n') line.text[line.length - 1] = '\n';
    line.text[line.length] = '\0';
}
