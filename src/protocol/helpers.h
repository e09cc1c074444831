// Two small functions that call control and the transport share.
#pragma once

#include <cstdint>
#include <span>

#include "framework/base/address.h"
#include "framework/base/status.h"

/// The socket address of a record's address and port, both in network byte order.
inline pj_sockaddr_in tl_call_sockaddr_from_ipv4(uint32_t ip, uint16_t port) {
    return pj_sockaddr_in_make(ip, port);
}

/// Adds 1 to a big-endian number. PJ_EINVAL when it has no bytes, PJ_EUNKNOWN when it wraps to 0.
constexpr pj_status_t tl_call_increment_be(std::span<uint8_t> number) {
    if (number.empty()) return PJ_EINVAL;
    for (size_t digit = number.size(); digit-- > 0;) {
        if (++number[digit] != 0) return PJ_SUCCESS;
    }
    return PJ_EUNKNOWN;
}
