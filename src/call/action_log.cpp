/*
 * Keeps timed lines in a ring and copies the newest ones out as one text. Every way of adding a
 * line ends in `action_log_add`, which builds the line before it takes the mutex and logs it
 * afterwards, so the lock covers a single array copy. Clearing only zeroes the counter.
 */
#include "call/action_log.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "call/log.h"
#include "call/tl_call.h"

namespace tl_call {
namespace {

using Line = std::array<char, TL_CALL_ACTION_LOG_LINE_SIZE>;

struct tl_call_action_log {
    std::mutex mutex;  ///< held only to copy lines
    std::array<Line, 128> lines{};
    // Counts lines since the last clear and does not wrap: at 129 the next line goes to slot 129 %
    // 128 = 1.
    size_t written = 0;
};

constinit tl_call_action_log g_log;

}  // namespace

void action_log_clear() {
    const std::lock_guard lock{g_log.mutex};
    g_log.written = 0;
}

void action_log_add(const char* text) {
    if (!text) return;
    const auto seconds = static_cast<time_t>(pj_gettimeofday().sec);
    tm now{};
    localtime_r(&seconds, &now);

    Line line;
    if (snprintf(line.data(), line.size(), "%.2d:%.2d:%.2d %s\n", now.tm_hour, now.tm_min,
                 now.tm_sec, text) < 0) {
        return;
    }
    {
        const std::lock_guard lock{g_log.mutex};
        g_log.lines[g_log.written++ % g_log.lines.size()] = line;
    }
    CALL_LOG(4, "%s", line.data());
}

void action_log_printf(const char* format, ...) {
    Line text;
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    action_log_add(text.data());
}

void action_log_record(const char* direction, int type) {
    const char* name = tl_call_msg_type_name(type);
    // `%s` must not be given null, so a type without a name leaves the direction alone.
    action_log_printf("%s %s", direction, name ? name : "");
}

}  // namespace tl_call

int tl_call_dump_action_log(std::span<char> buffer, int wanted_lines) {
    using tl_call::g_log;
    if (buffer.empty()) return 0;

    const std::lock_guard lock{g_log.mutex};
    // A negative wish becomes 0 before the cast would make it huge. One byte is kept for the NUL,
    // so 200 bytes hold (200 - 1) / 80 = 2 lines. With 130 written and 5 copied, the slots are
    // 125, 126, 127, 0 and 1.
    const size_t count =
        std::min({static_cast<size_t>(std::max(wanted_lines, 0)), g_log.written, g_log.lines.size(),
                  (buffer.size() - 1) / TL_CALL_ACTION_LOG_LINE_SIZE});
    auto end = buffer.begin();
    for (size_t i = g_log.written - count; i < g_log.written; ++i) {
        end = std::ranges::copy(text_of(g_log.lines[i % g_log.lines.size()]), end).out;
    }
    *end = '\0';
    return static_cast<int>(count);
}
