// Status codes and their texts. 0 is success; each layer above has a range of its own.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

using pj_status_t = int32_t;

inline constexpr pj_status_t PJ_SUCCESS = 0;
inline constexpr pj_status_t PJ_EUNKNOWN = 70001;
inline constexpr pj_status_t PJ_EINVAL = 70004;
inline constexpr pj_status_t PJ_ENOTFOUND = 70006;
inline constexpr pj_status_t PJ_ENOMEM = 70007;
inline constexpr pj_status_t PJ_EBUG = 70008;
inline constexpr pj_status_t PJ_ETOOMANY = 70010;
inline constexpr pj_status_t PJ_EBUSY = 70011;
inline constexpr pj_status_t PJ_ENOTSUP = 70012;
inline constexpr pj_status_t PJ_EINVALIDOP = 70013;
inline constexpr pj_status_t PJ_EEXISTS = 70015;
inline constexpr pj_status_t PJ_ETOOBIG = 70017;
inline constexpr pj_status_t PJ_ETOOSMALL = 70019;
inline constexpr pj_status_t PJ_EIGNORED = 70020;
inline constexpr pj_status_t PJ_ESOCKETSTOP = 70024;

inline constexpr pj_status_t PJ_ERRNO_START_SYS = 120000;
inline constexpr pj_status_t PJ_ERRNO_SPACE_SIZE = 50000;

/// The status that stands for an `errno` value.
constexpr pj_status_t pj_status_from_os(int error) {
    return PJ_ERRNO_START_SYS + error;
}

/// Gives the text of a code, which need not be terminated. It may use the buffer.
using pj_error_callback = std::string_view (*)(pj_status_t code, std::span<char> buffer);

/// Names the function that knows the texts of `size` codes from `start` on. Registering the same
/// range again changes nothing; one that overlaps another gives PJ_EEXISTS.
pj_status_t pj_register_strerror(pj_status_t start, pj_status_t size, pj_error_callback callback);

/// Writes as much of a code's text as fits into the buffer, unterminated, and returns that part.
std::string_view pj_strerror(pj_status_t code, std::span<char> buffer);

/// A code's text for a log line: `pj_log(1, kSender, "failed: %s", StatusText(status).c_str())`.
class StatusText {
public:
    explicit StatusText(pj_status_t code) {
        pj_strerror(code, std::span(text_).first(text_.size() - 1));
    }

    const char* c_str() const { return text_.data(); }

private:
    std::array<char, 80> text_{};
};
