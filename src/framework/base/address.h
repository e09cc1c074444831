// IPv4 socket addresses, and this host's own.
#pragma once

#include <array>
#include <cstdint>

#include "framework/base/status.h"

/// Laid out like the system's record. Port and address are in network order.
struct pj_sockaddr_in {
    uint16_t sin_family;
    uint16_t sin_port;
    uint32_t sin_addr;
    std::array<uint8_t, 8> sin_zero;

    /// Address and port say who is meant; the rest is not compared.
    constexpr bool operator==(const pj_sockaddr_in& other) const {
        return sin_addr == other.sin_addr && sin_port == other.sin_port;
    }
};
static_assert(sizeof(pj_sockaddr_in) == 16);

/// From an address and a port that are both in network order.
pj_sockaddr_in pj_sockaddr_in_make(uint32_t address, uint16_t port);

/// From dotted text and a port in host order. Any other text gives PJ_EINVAL: no name is looked up.
pj_status_t pj_sockaddr_in_init(pj_sockaddr_in* address, const char* dotted, uint16_t port);

/// The port in host order.
uint16_t pj_sockaddr_get_port(const pj_sockaddr_in& address);

/// An address for a log line: `AddressText(address).c_str()` is "192.0.2.1:3478".
class AddressText {
public:
    explicit AddressText(const pj_sockaddr_in& address);

    const char* c_str() const { return text_.data(); }

private:
    std::array<char, sizeof "255.255.255.255:65535"> text_;
};

/// The host's default address, with port 0, found without sending anything: the platform's
/// override, else that of the default route, else of an interface that is up, else loopback.
pj_status_t pj_gethostip(pj_sockaddr_in* address);
