// The levelled logger of the call, transport and media code: 1 is an error, 2 a warning, 3 and 4
// information, 5 detail. Any thread may log, and a line allocates nothing.
#pragma once

#include <array>
#include <cstddef>

#include "framework/base/status.h"

/// What is put around a message.
inline constexpr unsigned PJ_LOG_HAS_TIME = 0x10;
inline constexpr unsigned PJ_LOG_HAS_MICRO_SEC = 0x20;
inline constexpr unsigned PJ_LOG_HAS_SENDER = 0x40;
inline constexpr unsigned PJ_LOG_HAS_NEWLINE = 0x80;

/// Takes each finished line, on the thread that logged it. `text` is terminated.
using pj_log_func = void (*)(int level, const char* text, int length);

/// Logs a line, unless its level is above the logger's.
[[gnu::format(printf, 3, 4)]] void pj_log(int level, const char* sender, const char* format, ...);

/// The same, with ": " and the text of `status` after the message.
[[gnu::format(printf, 4, 5)]] void pj_perror(int level, const char* sender, pj_status_t status,
                                             const char* format, ...);

void pj_log_set_level(int level);  ///< 4 at first
int pj_log_get_level();

void pj_log_set_decor(unsigned decor);  ///< every flag at first
unsigned pj_log_get_decor();

/// Replaces the writer and returns the one before. The first is `pj_log_write`, the logging bridge.
pj_log_func pj_log_set_log_func(pj_log_func writer);

/// Keeps back the lines that this thread logs while it lives, and writes them when it ends. Made
/// before a lock that an audio thread waits for, it lets the writer, which may call into Java, run
/// only once the lock is free. It holds a few short lines, cut like any line; beyond them it counts
/// what it drops. Holds on one thread nest.
class pj_log_hold {
public:
    pj_log_hold();
    ~pj_log_hold();
    pj_log_hold(const pj_log_hold&) = delete;
    pj_log_hold& operator=(const pj_log_hold&) = delete;

    void keep(int level, const char* text, int length);

private:
    struct Line {
        int level;
        int length;
        std::array<char, 256> text;
    };

    std::array<Line, 4> lines_;
    size_t count_ = 0;
    unsigned dropped_ = 0;
    pj_log_hold* outer_;
};
