// Call control's own status codes, beside those of the base library.
#pragma once

#include <span>
#include <string_view>

#include "framework/base/status.h"

inline constexpr pj_status_t TL_CALL_ERRNO_START = 670000;
inline constexpr pj_status_t TL_CALL_ERRNO_SPACE_SIZE = 50000;

enum tl_call_error : pj_status_t {
    TL_CALL_EUNDEFINED = TL_CALL_ERRNO_START,
    TL_CALL_EALREADYSTARTED,
    TL_CALL_EADDRTOOEARLY,
    TL_CALL_EMSGIGNORED,
    TL_CALL_ETOOMANYTHREADS,
    TL_CALL_ETHREADREGISTER,
    TL_CALL_ECODECREGISTER,
    TL_CALL_ENOTACTIVE,
    TL_CALL_ENOTXMEDIA,
    TL_CALL_ENORXMEDIA,
    TL_CALL_ENOTINITIALIZED,
    TL_CALL_EUNKNOWN,
    TL_CALL_ESRTP,
    TL_CALL_ENOELECTEDRELAY,
    TL_CALL_ENOAUDIOSTREAM,
    TL_CALL_EINVALIDSTATE,
    TL_CALL_ENOCONFBRIDGE,
};

/// Zeroes the buffer and copies in as much of the code's text as fits, so a text that fills it has
/// no NUL. A code without a text gives an empty one.
std::string_view tl_call_strerror(pj_status_t code, std::span<char> buffer);
