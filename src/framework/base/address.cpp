#include "framework/base/address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

#include "framework/base/descriptor.h"
#include "platform/host_address.h"

static_assert(sizeof(pj_sockaddr_in) == sizeof(sockaddr_in));
static_assert(offsetof(pj_sockaddr_in, sin_port) == offsetof(sockaddr_in, sin_port));
static_assert(offsetof(pj_sockaddr_in, sin_addr) == offsetof(sockaddr_in, sin_addr));

namespace {

/// Connecting a UDP socket sends nothing: it only makes the kernel choose the source address, by
/// the routing rules that hold for this app, which no table that an app may read would show.
std::optional<uint32_t> default_route_address() {
    constexpr uint32_t kFarAway = 0xCB007101;  // 203.0.113.1, which belongs to no network
    const Descriptor probe(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    pj_sockaddr_in address = pj_sockaddr_in_make(htonl(kFarAway), htons(9));
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    socklen_t size = sizeof address;
    if (!probe || connect(probe.get(), raw, size) != 0) return std::nullopt;
    if (getsockname(probe.get(), raw, &size) != 0 || address.sin_addr == 0) return std::nullopt;
    return address.sin_addr;
}

/// By ioctl, since Android has `getifaddrs` only from SDK level 24 on.
std::optional<uint32_t> any_interface_address() {
    const Descriptor probe(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    std::array<ifreq, 32> interfaces{};
    ifconf list{sizeof interfaces, {.ifcu_req = interfaces.data()}};
    if (!probe || ioctl(probe.get(), SIOCGIFCONF, &list) != 0) return std::nullopt;

    for (ifreq& interface : std::span(interfaces).first(list.ifc_len / sizeof(ifreq))) {
        pj_sockaddr_in address;  // taken first, because the flags come in its place
        std::memcpy(&address, &interface.ifr_addr, sizeof address);
        if (ioctl(probe.get(), SIOCGIFFLAGS, &interface) != 0) continue;
        if ((interface.ifr_flags & (IFF_UP | IFF_LOOPBACK)) == IFF_UP) return address.sin_addr;
    }
    return std::nullopt;
}

}  // namespace

pj_sockaddr_in pj_sockaddr_in_make(uint32_t address, uint16_t port) {
    return {.sin_family = AF_INET, .sin_port = port, .sin_addr = address};
}

pj_status_t pj_sockaddr_in_init(pj_sockaddr_in* address, const char* dotted, uint16_t port) {
    in_addr parsed{};
    if (inet_pton(AF_INET, dotted, &parsed) != 1) return PJ_EINVAL;
    *address = pj_sockaddr_in_make(parsed.s_addr, htons(port));
    return PJ_SUCCESS;
}

uint16_t pj_sockaddr_get_port(const pj_sockaddr_in& address) {
    return ntohs(address.sin_port);
}

AddressText::AddressText(const pj_sockaddr_in& address) : text_{} {
    inet_ntop(AF_INET, &address.sin_addr, text_.data(), text_.size());
    const size_t length = std::strlen(text_.data());
    std::snprintf(&text_[length], text_.size() - length, ":%u", pj_sockaddr_get_port(address));
}

pj_status_t pj_gethostip(pj_sockaddr_in* address) {
    if (const char* chosen = platform::host_address_override()) {
        return pj_sockaddr_in_init(address, chosen, 0);
    }
    std::optional<uint32_t> found = default_route_address();
    if (!found) found = any_interface_address();
    *address = pj_sockaddr_in_make(found.value_or(htonl(INADDR_LOOPBACK)), 0);
    return PJ_SUCCESS;
}
