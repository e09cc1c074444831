// The signaling records that call control and its client exchange: one for each message to or from
// the peer or the server.
//
// A record is packed, and whatever carries nothing is zero. Integers are little-endian; addresses
// and ports are in network byte order, as in a socket address. Writers start from
// `tl_call_make_msg` and send `bytes_of` the record. Readers take bytes through `tl_call_read_msg`
// and nothing else, so that every count and length in a record they hold is within its bounds.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "protocol/text_field.h"
#include "protocol/voip_params.h"

enum tl_call_msg_type : uint8_t {
    TL_CALL_MSG_NONE = 0,
    TL_CALL_MSG_OFFER = 1,
    TL_CALL_MSG_OFFER_RECEIPT = 2,
    TL_CALL_MSG_ACCEPT = 3,
    TL_CALL_MSG_REJECT = 4,
    TL_CALL_MSG_TERMINATE = 5,
    TL_CALL_MSG_TRANSPORT = 6,
    TL_CALL_MSG_RELAY_INFO = 7,
    TL_CALL_MSG_RELAY_LATENCY = 8,
    TL_CALL_MSG_RELAY_ELECTION = 9,
    TL_CALL_MSG_INTERRUPTION = 10,  ///< has a name but no record
    TL_CALL_MSG_MUTE = 11,          ///< has a name but no record
    TL_CALL_MSG_PREACCEPT = 12,
};

/// "MESSAGE:  Offer" and so on; null for an unknown type.
const char* tl_call_msg_type_name(int type);

inline constexpr size_t TL_CALL_MAX_LIST_ENTRIES = 8;
inline constexpr size_t TL_CALL_MAX_TOKEN_LEN = 128;
inline constexpr size_t TL_CALL_DH_VALUE_LEN = 192;  ///< a public value or a shared secret
inline constexpr size_t TL_CALL_SRTP_KEY_LEN = 30;   ///< master key and salt
inline constexpr size_t TL_CALL_P2P_KEY_LEN = 16;

using tl_call_id = std::array<char, 32>;  ///< may be filled to the last byte
using tl_call_jid = std::array<char, 64>;
using tl_call_reason = std::array<char, 128>;
using tl_call_key = std::array<uint8_t, 256>;  ///< a Diffie-Hellman public value or an SRTP key
using tl_call_p2p_key = std::array<uint8_t, 32>;

// Entries and their lists.

struct [[gnu::packed]] tl_call_relay_addr {
    uint32_t ip;
    uint16_t port;

    bool operator==(const tl_call_relay_addr&) const = default;
};

struct [[gnu::packed]] tl_call_cand {
    uint32_t ip;
    uint16_t port;
    uint8_t priority;  ///< the low byte of the transport's priority
};

struct [[gnu::packed]] tl_call_relay_token {
    std::array<uint8_t, TL_CALL_MAX_TOKEN_LEN> token;
    int32_t length;  ///< 1 to 128

    std::span<const uint8_t> bytes() const { return {token.data(), static_cast<size_t>(length)}; }
};

struct [[gnu::packed]] tl_call_relay_latency_entry {
    uint32_t ip;
    uint16_t port;
    int32_t latency;  ///< ms
};

template <typename Entry>
struct tl_call_list {
    uint8_t count;
    std::array<Entry, TL_CALL_MAX_LIST_ENTRIES> entries;

    std::span<const Entry> used() const {
        return {entries.data(), std::min<size_t>(count, entries.size())};
    }
    /// False, and nothing is added, when the list is full.
    bool add(const Entry& entry) {
        if (count >= entries.size()) return false;
        entries[count++] = entry;
        return true;
    }
};

using tl_call_cand_list = tl_call_list<tl_call_cand>;
using tl_call_relay_addr_list = tl_call_list<tl_call_relay_addr>;
/// One token for all the relays of the accompanying address list, or one for each.
using tl_call_relay_token_list = tl_call_list<tl_call_relay_token>;
using tl_call_relay_latency_list = tl_call_list<tl_call_relay_latency_entry>;

// The records.

struct [[gnu::packed]] tl_call_msg_hdr {
    tl_call_msg_type type;
    tl_call_id call_id;
    tl_call_jid peer_jid;  ///< the other party
};

/// From the caller, who fills it up to `cands`. The server adds the rest on the way.
struct [[gnu::packed]] tl_call_msg_offer {
    static constexpr auto kType = TL_CALL_MSG_OFFER;
    tl_call_msg_hdr hdr;
    tl_call_audio_caps audio_caps;
    tl_call_key key;
    int32_t key_len;  ///< 192 or 30; any other value means that there is no usable key
    tl_call_p2p_key p2p_key;
    int32_t p2p_key_len;  ///< 16; likewise
    tl_call_cand_list cands;
    tl_call_relay_addr_list relays;
    tl_call_relay_token_list tokens;
    tl_call_voip_params voip_params;
};

/// Tells the caller that the offer has reached the callee.
struct [[gnu::packed]] tl_call_msg_offer_receipt {
    static constexpr auto kType = TL_CALL_MSG_OFFER_RECEIPT;
    tl_call_msg_hdr hdr;
};

struct [[gnu::packed]] tl_call_msg_accept {
    static constexpr auto kType = TL_CALL_MSG_ACCEPT;
    tl_call_msg_hdr hdr;
    tl_call_audio_caps audio_caps;  ///< those that both sides have
    tl_call_key key;
    int32_t key_len;
    tl_call_p2p_key p2p_key;
    int32_t p2p_key_len;
    tl_call_cand_list cands;
    uint32_t relay_ip;  ///< the relay that the callee elected; all three are zero when none
    uint16_t relay_port;
    int32_t relay_latency;  ///< ms
};

/// From the callee, when it starts ringing.
struct [[gnu::packed]] tl_call_msg_preaccept {
    static constexpr auto kType = TL_CALL_MSG_PREACCEPT;
    tl_call_msg_hdr hdr;
    tl_call_audio_caps audio_caps;
    tl_call_key key;
    int32_t key_len;
};

struct [[gnu::packed]] tl_call_msg_reject {
    static constexpr auto kType = TL_CALL_MSG_REJECT;
    tl_call_msg_hdr hdr;
    tl_call_reason reason;  ///< empty when the user declined
};

struct [[gnu::packed]] tl_call_msg_terminate {
    static constexpr auto kType = TL_CALL_MSG_TERMINATE;
    tl_call_msg_hdr hdr;
    tl_call_reason reason;  ///< "timeout" when the caller gave up waiting, else empty
};

/// Further candidates: all of them after a network change, or one that a relay has reflected.
struct [[gnu::packed]] tl_call_msg_transport {
    static constexpr auto kType = TL_CALL_MSG_TRANSPORT;
    tl_call_msg_hdr hdr;
    tl_call_cand_list cands;
};

/// The server's answer to an offer.
struct [[gnu::packed]] tl_call_msg_relay_info {
    static constexpr auto kType = TL_CALL_MSG_RELAY_INFO;
    tl_call_msg_hdr hdr;
    int32_t error_code;  ///< 0, or why the server refused the offer
    tl_call_relay_addr_list relays;
    tl_call_relay_token_list tokens;
    tl_call_voip_params voip_params;
};

/// The caller's measured latency to each relay.
struct [[gnu::packed]] tl_call_msg_relay_latency {
    static constexpr auto kType = TL_CALL_MSG_RELAY_LATENCY;
    tl_call_msg_hdr hdr;
    tl_call_relay_latency_list latencies;
};

/// The relay that the callee elected.
struct [[gnu::packed]] tl_call_msg_relay_election {
    static constexpr auto kType = TL_CALL_MSG_RELAY_ELECTION;
    tl_call_msg_hdr hdr;
    uint32_t relay_ip;
    uint16_t relay_port;
    int32_t relay_latency;  ///< ms
};

// Writing and reading.

/// A record that is zero but for its header. The ids are cut to 32 and 63 characters.
template <typename Record>
Record tl_call_make_msg(std::string_view call_id, std::string_view peer_jid) {
    Record record{};
    record.hdr.type = Record::kType;
    set_text(record.hdr.call_id, call_id, record.hdr.call_id.size());
    set_text(record.hdr.peer_jid, peer_jid);
    return record;
}

template <typename Record>
requires requires {
    Record::kType;
}
std::span<const uint8_t, sizeof(Record)> bytes_of(const Record& record) {
    return std::span<const uint8_t, sizeof(Record)>{reinterpret_cast<const uint8_t*>(&record),
                                                    sizeof(Record)};
}

/// A copy of the record at the front of the bytes, or of just its `tl_call_msg_hdr`. Nothing when
/// the bytes are too few, a list counts more than 8, or a token is not 1 to 128 bytes long.
template <typename Record>
std::optional<Record> tl_call_read_msg(std::span<const uint8_t> bytes) {
    if (bytes.size() < sizeof(Record)) return std::nullopt;
    Record record;
    std::memcpy(&record, bytes.data(), sizeof(Record));

    const auto fits = [](const auto& list) { return list.count <= TL_CALL_MAX_LIST_ENTRIES; };
    if constexpr (requires { record.cands; }) {
        if (!fits(record.cands)) return std::nullopt;
    }
    if constexpr (requires { record.latencies; }) {
        if (!fits(record.latencies)) return std::nullopt;
    }
    if constexpr (requires { record.tokens; }) {
        if (!fits(record.relays) || !fits(record.tokens)) return std::nullopt;
        for (const tl_call_relay_token& token : record.tokens.used()) {
            if (token.length < 1 || token.length > int32_t{TL_CALL_MAX_TOKEN_LEN}) {
                return std::nullopt;
            }
        }
    }
    return record;
}

// The layouts, which are the same on every machine.

static_assert(sizeof(tl_call_relay_addr) == 6);
static_assert(offsetof(tl_call_relay_addr, port) == 4);

static_assert(sizeof(tl_call_cand) == 7);
static_assert(offsetof(tl_call_cand, port) == 4);
static_assert(offsetof(tl_call_cand, priority) == 6);

static_assert(sizeof(tl_call_relay_token) == 132);
static_assert(offsetof(tl_call_relay_token, length) == 128);

static_assert(sizeof(tl_call_relay_latency_entry) == 10);
static_assert(offsetof(tl_call_relay_latency_entry, port) == 4);
static_assert(offsetof(tl_call_relay_latency_entry, latency) == 6);

static_assert(sizeof(tl_call_cand_list) == 57);
static_assert(offsetof(tl_call_cand_list, entries) == 1);

static_assert(sizeof(tl_call_relay_addr_list) == 49);
static_assert(offsetof(tl_call_relay_addr_list, entries) == 1);

static_assert(sizeof(tl_call_relay_token_list) == 1057);
static_assert(offsetof(tl_call_relay_token_list, entries) == 1);

static_assert(sizeof(tl_call_msg_hdr) == 97);
static_assert(offsetof(tl_call_msg_hdr, call_id) == 1);
static_assert(offsetof(tl_call_msg_hdr, peer_jid) == 33);

static_assert(sizeof(tl_call_msg_offer) == 1666);
static_assert(offsetof(tl_call_msg_offer, audio_caps) == 97);
static_assert(offsetof(tl_call_msg_offer, key) == 101);
static_assert(offsetof(tl_call_msg_offer, key_len) == 357);
static_assert(offsetof(tl_call_msg_offer, p2p_key) == 361);
static_assert(offsetof(tl_call_msg_offer, p2p_key_len) == 393);
static_assert(offsetof(tl_call_msg_offer, cands) == 397);
static_assert(offsetof(tl_call_msg_offer, relays) == 454);
static_assert(offsetof(tl_call_msg_offer, tokens) == 503);
static_assert(offsetof(tl_call_msg_offer, voip_params) == 1560);

static_assert(sizeof(tl_call_msg_offer_receipt) == 97);

static_assert(sizeof(tl_call_msg_accept) == 464);
static_assert(offsetof(tl_call_msg_accept, audio_caps) == 97);
static_assert(offsetof(tl_call_msg_accept, key) == 101);
static_assert(offsetof(tl_call_msg_accept, key_len) == 357);
static_assert(offsetof(tl_call_msg_accept, p2p_key) == 361);
static_assert(offsetof(tl_call_msg_accept, p2p_key_len) == 393);
static_assert(offsetof(tl_call_msg_accept, cands) == 397);
static_assert(offsetof(tl_call_msg_accept, relay_ip) == 454);
static_assert(offsetof(tl_call_msg_accept, relay_port) == 458);
static_assert(offsetof(tl_call_msg_accept, relay_latency) == 460);

static_assert(sizeof(tl_call_msg_preaccept) == 361);
static_assert(offsetof(tl_call_msg_preaccept, audio_caps) == 97);
static_assert(offsetof(tl_call_msg_preaccept, key) == 101);
static_assert(offsetof(tl_call_msg_preaccept, key_len) == 357);

static_assert(sizeof(tl_call_msg_reject) == 225);
static_assert(offsetof(tl_call_msg_reject, reason) == 97);

static_assert(sizeof(tl_call_msg_terminate) == 225);
static_assert(offsetof(tl_call_msg_terminate, reason) == 97);

static_assert(sizeof(tl_call_msg_transport) == 154);
static_assert(offsetof(tl_call_msg_transport, cands) == 97);

static_assert(sizeof(tl_call_msg_relay_info) == 1313);
static_assert(offsetof(tl_call_msg_relay_info, error_code) == 97);
static_assert(offsetof(tl_call_msg_relay_info, relays) == 101);
static_assert(offsetof(tl_call_msg_relay_info, tokens) == 150);
static_assert(offsetof(tl_call_msg_relay_info, voip_params) == 1207);

static_assert(sizeof(tl_call_msg_relay_latency) == 178);
static_assert(offsetof(tl_call_msg_relay_latency, latencies.count) == 97);
static_assert(offsetof(tl_call_msg_relay_latency, latencies.entries) == 98);

static_assert(sizeof(tl_call_msg_relay_election) == 107);
static_assert(offsetof(tl_call_msg_relay_election, relay_ip) == 97);
static_assert(offsetof(tl_call_msg_relay_election, relay_port) == 101);
static_assert(offsetof(tl_call_msg_relay_election, relay_latency) == 103);
