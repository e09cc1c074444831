// The transport's own messages: connectivity checks between the two sides, and binds to a relay.
// Both begin like STUN (RFC 5389), with type, length, magic cookie and transaction id.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "framework/base/address.h"
#include "protocol/signaling.h"

namespace tp_p2p {

inline constexpr char kSender[] = "tl_call";

using Key = std::array<uint8_t, 16>;
using Tid = std::array<uint8_t, 12>;

/// Three random numbers of 31 bits, as little-endian words.
Tid random_tid();

/// A transaction id for a log line.
class TidText {
public:
    explicit TidText(const Tid& tid);

    const char* c_str() const { return text_.data(); }

private:
    std::array<char, sizeof "0x" + 2 * sizeof(Tid)> text_;
};

enum MessageType : uint16_t {
    kCheckRequest = 0x0001,
    kCheckResponse = 0x0101,
    kBindRequest = 0x0003,
    kBindResponse = 0x0103,
    kUnbindRequest = 0x0800,
};

/// On the wire: the header, then an attribute with the header's HMAC-SHA1 under the sender's key.
struct tp_p2p_check_msg {
    MessageType type;
    Tid tid;
};
inline constexpr size_t kCheckMsgSize = 44;

std::array<uint8_t, kCheckMsgSize> build_check_msg(const tp_p2p_check_msg& message, const Key& key);

/// Why the receive path drops a datagram, where that is worth a log line.
enum class RxFault : uint8_t {
    kUnreadable,
    kNoConnection,
    kShortCheck,
    kNoCookie,
    kNoIntegrity,
    kIntegrityLength,
    kForgedCheck,
    kNoPairForResponse,
    kUnmatchedResponse,
    kUnknownCheckType,
    kReplayedRequest,
    kUnknownRelayMsg,
    kUnmatchedBindResponse,
    kRepeatedBindResponse,
    kCount,
};

/// Whether a datagram has a check's cookie and at least its size, which media does not.
bool is_check_msg(std::span<const uint8_t> datagram);

/// The message, of whatever type, if its last attribute signs all before it; else why not.
std::variant<tp_p2p_check_msg, RxFault> parse_check_msg(std::span<const uint8_t> datagram,
                                                        const Key& key);

/// On the wire: the header, then an attribute that names the side and holds the token, unpadded.
struct tp_p2p_relay_bind_msg {
    MessageType type;
    Tid tid;
    bool from_caller;
    std::span<const uint8_t> token;
};
using BindBuffer = std::array<uint8_t, 24 + TL_CALL_MAX_TOKEN_LEN>;

/// Returns the part of the buffer that it has written.
std::span<const uint8_t> build_bind_msg(const tp_p2p_relay_bind_msg& message, BindBuffer& buffer);

/// Whether a datagram from a relay is the relay's own, and not media that it passes on.
bool is_relay_msg(std::span<const uint8_t> datagram);

struct tp_p2p_relay_bind_resp {
    Tid tid;                        ///< the request's, as the relay repeats it
    pj_sockaddr_in mapped_address;  ///< where the relay saw the request come from
    uint64_t server_time_ms;        ///< its wall clock
};

/// The first two bytes, or 0 when there are fewer.
uint16_t message_type(std::span<const uint8_t> datagram);

/// Nothing for a datagram of another type, or too short for the fields.
std::optional<tp_p2p_relay_bind_resp> parse_bind_response(std::span<const uint8_t> datagram);

}  // namespace tp_p2p
