#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/log.h"

namespace test {

/// Keeps what any thread logs through `pj_log` during its life, up to a level. One at a time.
class CapturedLog {
public:
    explicit CapturedLog(int level = 4) {
        const std::scoped_lock lock(mutex_);
        lines_.clear();
        previous_writer_ = pj_log_set_log_func(keep);
        pj_log_set_level(level);
        pj_log_set_decor(PJ_LOG_HAS_SENDER);
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
    ~CapturedLog() {
        pj_log_set_decor(previous_decor_);
        pj_log_set_level(previous_level_);
        pj_log_set_log_func(previous_writer_);
    }

    /// Each is the sender and the message.
    std::vector<std::string> lines() const {
        const std::scoped_lock lock(mutex_);
        return lines_;
    }

    /// The number of lines that hold the text.
    size_t count(std::string_view text) const {
        return std::ranges::count_if(
            lines(), [&](const std::string& line) { return line.find(text) != line.npos; });
    }

private:
    static void keep(int, const char* text, int length) {
        const std::scoped_lock lock(mutex_);
        lines_.emplace_back(text, length);
    }

    static inline std::mutex mutex_;
    static inline std::vector<std::string> lines_;

    const int previous_level_ = pj_log_get_level();
    const unsigned previous_decor_ = pj_log_get_decor();
    pj_log_func previous_writer_;
};

}  // namespace test
