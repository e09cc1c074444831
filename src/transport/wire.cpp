/*
 * Turns connectivity checks and relay binds into bytes and back, and keeps no state of its own
 * between calls. Both builders write a header and then one attribute, so the length in the header
 * covers exactly that attribute. A received datagram can first be sorted by its cookie, first byte
 * or type; the parsers still repeat the tests that they depend on. A check yields its fields only
 * after its signature has matched, while a bind response carries no signature that is looked at
 * here.
 */
#include "transport/wire.h"

#include <arpa/inet.h>
#include <nettle/hmac.h>
#include <nettle/memops.h>

#include <cstdio>

#include "framework/base/bytes.h"
#include "framework/base/log.h"
#include "framework/base/random.h"

namespace tp_p2p {
namespace {

constexpr uint32_t kMagicCookie = 0x2112A442;
constexpr size_t kCookieOffset = 4;
constexpr size_t kAttributeHeadSize = 4;

constexpr uint16_t kIntegrityAttribute = 0x0008;
constexpr uint16_t kCallerTokenAttribute = 0x4000;
constexpr uint16_t kCalleeTokenAttribute = 0x4001;

constexpr size_t kTidOffset = 8;
// Counted from the start of the datagram: 20 bytes of header, 4 of attribute head and the 2 that
// precede the port in a STUN mapped address.
constexpr size_t kMappedPortOffset = 26;
constexpr size_t kServerTimeOffset = 36;

/// RTP and RTCP begin with their version, 2, in the top two bits; these messages with zeros.
constexpr uint8_t kLeastMediaFirstByte = 64;

using Signature = std::array<uint8_t, SHA1_DIGEST_SIZE>;
// 4 + 20 = 24 bytes, which with the 20 of the header make the 44 of kCheckMsgSize.
constexpr size_t kIntegritySize = kAttributeHeadSize + sizeof(Signature);

Signature sign(std::span<const uint8_t> bytes, const Key& key) {
    hmac_sha1_ctx context;
    hmac_sha1_set_key(&context, key.size(), key.data());
    hmac_sha1_update(&context, bytes.size(), bytes.data());
    Signature signature;
    hmac_sha1_digest(&context, signature.size(), signature.data());
    return signature;
}

void write_header(ByteWriter& out, MessageType type, const Tid& tid, size_t value_size) {
    out.u16(type);
    // The header does not count itself: a check, with its 20-byte signature, announces 24.
    out.u16(kAttributeHeadSize + value_size);
    out.u32(kMagicCookie);
    out.bytes(tid);
}

void write_attribute(ByteWriter& out, uint16_t type, std::span<const uint8_t> value) {
    out.u16(type);
    out.u16(value.size());
    out.bytes(value);
}

/// What is wrong with the signature of a datagram that has room for one, if anything.
std::optional<RxFault> integrity_fault(std::span<const uint8_t> datagram, const Key& key) {
    ByteReader in(datagram);
    // Signs all but the last 24 bytes, and reading them also moves the reader to the attribute. A
    // datagram shorter than that would make the subtraction wrap, so the caller must check the
    // size first.
    const Signature expected = sign(in.bytes(datagram.size() - kIntegritySize), key);
    if (in.u16() != kIntegrityAttribute) return RxFault::kNoIntegrity;
    if (in.u16() != expected.size()) return RxFault::kIntegrityLength;
    // Takes the same time wherever the bytes differ, which memcmp does not promise.
    const bool equal = memeql_sec(in.rest().data(), expected.data(), expected.size());
    return equal ? std::nullopt : std::optional(RxFault::kForgedCheck);
}

}  // namespace

Tid random_tid() {
    Tid tid{};
    for (ByteWriter out(tid); out.remaining() > 0;) out.u32_le(pj_rand());
    return tid;
}

TidText::TidText(const Tid& tid) {
    ByteReader in(tid);
    // The braces fix the order of the three reads; as arguments of one call they could be
    // evaluated in any order.
    const uint32_t words[] = {in.u32_le(), in.u32_le(), in.u32_le()};
    // The words are not padded, so 1, 2, 3 and 0x12, 0, 3 give texts of different lengths and two
    // ids can share a text. Use it for logs, not for comparison.
    std::snprintf(text_.data(), text_.size(), "0x%x%x%x", words[0], words[1], words[2]);
}

std::array<uint8_t, kCheckMsgSize> build_check_msg(const tp_p2p_check_msg& message,
                                                   const Key& key) {
    std::array<uint8_t, kCheckMsgSize> bytes{};
    ByteWriter out(bytes);
    write_header(out, message.type, message.tid, sizeof(Signature));
    // The signature is computed before the attribute is written, so it covers only the 20 bytes of
    // the header.
    write_attribute(out, kIntegrityAttribute, sign(out.written(), key));
    return bytes;
}

bool is_check_msg(std::span<const uint8_t> datagram) {
    ByteReader in(datagram);
    in.skip(kCookieOffset);
    return datagram.size() >= kCheckMsgSize && in.u32() == kMagicCookie;
}

std::variant<tp_p2p_check_msg, RxFault> parse_check_msg(std::span<const uint8_t> datagram,
                                                        const Key& key) {
    if (datagram.size() < kCheckMsgSize) return RxFault::kShortCheck;
    ByteReader in(datagram);
    tp_p2p_check_msg message{.type = static_cast<MessageType>(in.u16())};
    in.u16();  // the length: the datagram's own is the one that counts
    if (in.u32() != kMagicCookie) return RxFault::kNoCookie;
    // The check uses a reader of its own, so this one still stands at the transaction id.
    if (const auto fault = integrity_fault(datagram, key)) return *fault;
    in.copy_to(message.tid);
    return message;
}

// The result points into the caller's buffer, which must outlive it. The token may have at most
// TL_CALL_MAX_TOKEN_LEN bytes.
std::span<const uint8_t> build_bind_msg(const tp_p2p_relay_bind_msg& message, BindBuffer& buffer) {
    ByteWriter out(buffer);
    write_header(out, message.type, message.tid, message.token.size());
    write_attribute(out, message.from_caller ? kCallerTokenAttribute : kCalleeTokenAttribute,
                    message.token);
    return out.written();
}

bool is_relay_msg(std::span<const uint8_t> datagram) {
    return ByteReader(datagram).u8() < kLeastMediaFirstByte;
}

uint16_t message_type(std::span<const uint8_t> datagram) {
    return ByteReader(datagram).u16();
}

std::optional<tp_p2p_relay_bind_resp> parse_bind_response(std::span<const uint8_t> datagram) {
    ByteReader in(datagram);
    if (in.u16() != kBindResponse) return std::nullopt;
    in.skip(kTidOffset - in.position());
    Tid tid{};
    in.copy_to(tid);
    in.skip(kMappedPortOffset - in.position());
    // STUN masks the port with the upper half of the cookie and the address with all of it: port
    // 5000 (0x1388) travels as 0x329A.
    const uint16_t port = in.u16() ^ (kMagicCookie >> 16);
    const uint32_t address = in.u32() ^ kMagicCookie;
    in.skip(kServerTimeOffset - in.position());
    const uint64_t server_time_ms = in.u64();
    // One test after the last read covers all the reads and skips before it.
    if (!in.ok()) return std::nullopt;
    return tp_p2p_relay_bind_resp{tid, pj_sockaddr_in_make(htonl(address), htons(port)),
                                  server_time_ms};
}

}  // namespace tp_p2p
