/*
 * Puts libsrtp between a media stream and the transport that carries it, the member. A packet to
 * send is copied into a buffer of ours, protected there and handed to the member; a received one
 * arrives through callbacks registered with the member, is unprotected in place and goes on to the
 * stream. The contexts come from start and go with stop, and without them packets are refused
 * unless the choice of suites bypasses protection. One lock guards the contexts, buffers and
 * callbacks; it is held while sending, but released before the stream is called.
 */
#include "media/transport_srtp.h"

#include <srtp2/crypto_types.h>
#include <srtp2/srtp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "framework/base/log.h"
#include "framework/base/text.h"
#include "framework/base/wipe.h"

namespace {

constexpr const char* kSender = "transport_srtp";

constexpr size_t kMaxDatagramBytes = 1500;
// The longest tag in `kSuites`. It and the SRTCP index are subtracted from the datagram size, so
// 1490 bytes of RTP or 1486 of RTCP are the most that can be sent protected.
constexpr size_t kMaxTagBytes = 10;
constexpr size_t kSrtcpIndexBytes = 4;

// Failures come in bursts: replays, or the packets of an old key.
constexpr unsigned kFailuresPerLogLine = 100;
constinit std::atomic<unsigned> unprotect_failures = 0;

// Carries the verdict from `receive` to the stream's callback, which runs on the same thread,
// without a parameter for it.
constinit thread_local pjmedia_srtp_rx_verdict rx_verdict = pjmedia_srtp_rx_verdict::kUnjudged;

constinit std::mutex library_lock;
constinit bool library_started = false;

struct CryptoSuite {
    std::string_view name;
    srtp_cipher_type_id_t cipher;
    // Master key and salt together: 16 + 14 bytes for the AES suites.
    size_t key_bytes;
    srtp_auth_type_id_t auth;
    int auth_key_bytes;
    int srtp_tag_bytes;
    // Kept apart from the RTP tag because the suite with the 32-bit tag shortens it for RTP alone:
    // 4 bytes there, 10 for RTCP.
    int srtcp_tag_bytes;
};

// The position of the first entry below. Other code counts on its being 0, below the other suites
// and above the -1 of an unknown name.
constexpr int kNullSuite = 0;
constexpr CryptoSuite kSuites[] = {
    {"NULL", SRTP_NULL_CIPHER, 0, SRTP_NULL_AUTH, 0, 0, 0},
    {"AES_CM_128_HMAC_SHA1_80", SRTP_AES_ICM_128, 30, SRTP_HMAC_SHA1, 20, 10, 10},
    {"AES_CM_128_HMAC_SHA1_32", SRTP_AES_ICM_128, 30, SRTP_HMAC_SHA1, 20, 4, 10},
};

// Indexed by the library's error code, so the order must be that of `srtp_err_status_t`.
constexpr const char* kLibraryErrorTexts[] = {
    "ok",
    "unspecified failure",
    "unsupported parameter",
    "couldn't allocate memory",
    "couldn't deallocate properly",
    "couldn't initialize",
    "can't process as much data as requested",
    "authentication failure",
    "cipher failure",
    "replay check failed (bad index)",
    "replay check failed (index too old)",
    "algorithm failed test routine",
    "unsupported operation",
    "no appropriate context found",
    "unable to perform desired validation",
    "can't use key any more",
    "error in use of socket",
    "error in use POSIX signals",
    "nonce check failed",
    "couldn't read data",
    "couldn't write data",
    "error pasring data",
    "error encoding data",
    "error while using semaphores",
    "error while using pfkey",
};

/// One direction's keys, and the library context made from them.
struct Direction {
    std::array<uint8_t, 128> key;
    // Its key is a view of the array above. A copy, such as `describe` makes, therefore refers to
    // this transport's memory: it must not outlive the transport, and loses the key when the
    // direction is closed.
    pjmedia_srtp_crypto policy;
    srtp_t context;
};

struct StreamCallbacks {
    void* user_data;
    pjmedia_transport_rx_cb rtp;
    pjmedia_transport_rx_cb rtcp;
};

/// The library works in place, on whole words, and may write its longest trailer after a packet.
struct alignas(uint32_t) TransmitBuffer {
    uint8_t bytes[kMaxDatagramBytes + SRTP_MAX_TRAILER_LEN];
};

struct transport_srtp : pjmedia_transport {
    pj_pool_t* pool;
    pjmedia_transport* member;
    pjmedia_srtp_setting setting;

    // Recursive, because `pjmedia_transport_srtp_start` calls stop while it holds the lock.
    std::recursive_mutex lock;  ///< guards the rest
    bool active;                ///< both directions have a context
    // Set by start when neither direction has any protection. Packets then pass unchanged and no
    // context exists.
    bool bypass_srtp;
    Direction tx;
    Direction rx;
    StreamCallbacks stream;
    TransmitBuffer rtp_buffer;
    TransmitBuffer rtcp_buffer;
};

transport_srtp& self(pjmedia_transport* tp) {
    return *static_cast<transport_srtp*>(tp);
}

// Keeps the library's codes apart from our own statuses: an authentication failure, 7, becomes the
// base plus 7.
pj_status_t status_of(srtp_err_status_t error) {
    return error == srtp_err_status_ok ? PJ_SUCCESS : PJMEDIA_LIBSRTP_ERRNO_BASE + error;
}

void pjmedia_srtp_deinit_lib(pjmedia_endpt*) {
    const std::scoped_lock lock(library_lock);
    if (const srtp_err_status_t error = srtp_shutdown()) {
        pj_log(4, kSender, "Failed to deinitialize libsrtp: %s", get_libsrtp_errstr(error));
    }
    library_started = false;
}

// Suites and keys

int get_crypto_idx(std::string_view name) {
    // No name means no protection, whereas an unknown one gives -1, which must be ruled out before
    // `kSuites` is indexed.
    if (name.empty()) return kNullSuite;
    const auto* found = std::ranges::find_if(
        kSuites, [&](const CryptoSuite& suite) { return equal_ignoring_case(suite.name, name); });
    return found == std::end(kSuites) ? -1 : static_cast<int>(found - kSuites);
}

/// The suites from which a crypto choice takes its cipher and its authentication.
struct Protection {
    explicit Protection(const pjmedia_srtp_crypto& crypto)
        : suite(get_crypto_idx(crypto.name)),
          cipher(crypto.flags & PJMEDIA_SRTP_NO_ENCRYPTION ? kNullSuite : suite),
          auth(crypto.flags & PJMEDIA_SRTP_NO_AUTHENTICATION ? kNullSuite : suite) {}

    // Looks at the two halves and not at `suite`: with both flags set, an unknown name passes, as
    // nothing is taken from it.
    bool is_known() const { return cipher >= 0 && auth >= 0; }
    bool encrypts() const { return cipher != kNullSuite; }
    bool authenticates() const { return auth != kNullSuite; }

    srtp_sec_serv_t service() const {
        if (encrypts()) return authenticates() ? sec_serv_conf_and_auth : sec_serv_conf;
        return authenticates() ? sec_serv_auth : sec_serv_none;
    }

    int suite;
    int cipher;
    int auth;
};

// `crypto` must be known and its key must fit into `direction.key`; start checks both. If the
// library fails, the direction is wiped, key included.
srtp_err_status_t open_direction(Direction& direction, const pjmedia_srtp_crypto& crypto,
                                 srtp_ssrc_type_t ssrc_type) {
    const Protection protection(crypto);
    const CryptoSuite& cipher = kSuites[protection.cipher];
    const CryptoSuite& auth = kSuites[protection.auth];
    std::ranges::copy(crypto.key, direction.key.begin());
    // The views lead to our own key array and to the table, not to the caller's memory. `suite`
    // can be -1 if the flags turned off both halves, hence the lower bound.
    direction.policy = {.key = std::span(direction.key).first(crypto.key.size()),
                        .name = kSuites[std::max(protection.suite, kNullSuite)].name,
                        .flags = crypto.flags};

    // Zeroed, which leaves `next` null and so ends the library's list of policies after this one.
    srtp_policy_t policy{};
    policy.ssrc.type = ssrc_type;
    policy.key = direction.key.data();
    policy.rtp = {.cipher_type = cipher.cipher,
                  .cipher_key_len = static_cast<int>(cipher.key_bytes),
                  .auth_type = auth.auth,
                  .auth_key_len = auth.auth_key_bytes,
                  .auth_tag_len = auth.srtp_tag_bytes,
                  .sec_serv = protection.service()};
    policy.rtcp = policy.rtp;
    policy.rtcp.auth_tag_len = auth.srtcp_tag_bytes;

    const srtp_err_status_t error = srtp_create(&direction.context, &policy);
    if (error) pj_wipe(direction);
    return error;
}

void close_direction(const transport_srtp& srtp, Direction& direction, const char* label) {
    if (const srtp_err_status_t error = srtp_dealloc(direction.context)) {
        pj_log(4, srtp.name, "Failed to dealloc %s SRTP context: %s", label,
               get_libsrtp_errstr(error));
    }
    // After the dealloc, since it clears the context pointer along with the key.
    pj_wipe(direction);
}

void log_direction(const transport_srtp& srtp, const Direction& direction, const char* label) {
    // Printing with %s needs a terminated string, which holds because `open_direction` takes the
    // name from the table's literals.
    pj_log(5, srtp.name, "%s: %s", label, direction.policy.name.data());
    if (direction.policy.flags == 0) return;
    const Protection protection(direction.policy);
    pj_log(5, srtp.name, "%s: disable%s%s", label, protection.encrypts() ? "" : " enc",
           protection.authenticates() ? "" : " auth");
}

pj_status_t check_setting(const pjmedia_srtp_setting& setting) {
    if (setting.use == PJMEDIA_SRTP_DISABLED) return PJ_SUCCESS;
    if (setting.crypto_count > setting.crypto.size()) return PJ_EINVAL;
    if (setting.crypto_count == 0 && setting.use == PJMEDIA_SRTP_MANDATORY) {
        return PJMEDIA_SRTP_ESDPREQCRYPTO;
    }
    for (const auto& crypto : std::span(setting.crypto).first(setting.crypto_count)) {
        const int suite = get_crypto_idx(crypto.name);
        if (suite < 0) return PJMEDIA_SRTP_ENOTSUPCRYPTO;
        // An absent key is fine, because start brings its own. One that is too long passes too and
        // is cut later: 32 bytes become 30 for the AES suites.
        if (!crypto.key.empty() && crypto.key.size() < kSuites[suite].key_bytes) {
            return PJMEDIA_SRTP_EINKEYLEN;
        }
    }
    return PJ_SUCCESS;
}

// Afterwards the setting refers to nothing of the caller's.
pj_status_t take_into_pool(pjmedia_srtp_setting& setting, pj_pool_t& pool) {
    // Dropped before the loop, which indexes the table with names that `check_setting` must have
    // accepted.
    if (setting.use == PJMEDIA_SRTP_DISABLED) setting.crypto_count = 0;
    for (auto& crypto : std::span(setting.crypto).first(setting.crypto_count)) {
        const CryptoSuite& suite = kSuites[get_crypto_idx(crypto.name)];
        const size_t key_bytes = std::min(crypto.key.size(), suite.key_bytes);
        const std::span<uint8_t> key = pool.make_array<uint8_t>(key_bytes);
        if (key.size() != key_bytes) return PJ_ENOMEM;
        std::copy_n(crypto.key.begin(), key_bytes, key.begin());
        crypto.key = key;
        crypto.name = suite.name;
    }
    return PJ_SUCCESS;
}

// Packets

/// What differs between RTP and RTCP.
struct PacketKind {
    // Both functions take the packet's length in `size` and replace it with the result's.
    srtp_err_status_t (*protect)(srtp_t, void* packet, int* size);
    srtp_err_status_t (*unprotect)(srtp_t, void* packet, int* size);
    size_t max_plain_bytes;
    TransmitBuffer transport_srtp::*buffer;
    pjmedia_transport_rx_cb StreamCallbacks::*callback;
    void (*log_failure)(const char* sender, int size, const char* error);
};

void log_srtp_failure(const char* sender, int size, const char* error) {
    if (unprotect_failures++ % kFailuresPerLogLine != 0) return;
    pj_log(4, sender, "Failed to unprotect SRTP, pkt size=%d, err=%s", size, error);
}

void log_srtcp_failure(const char* sender, int size, const char* error) {
    pj_log(5, sender, "Failed to unprotect SRTCP, pkt size=%d, err=%s", size, error);
}

constexpr PacketKind kRtp{.protect = srtp_protect,
                          .unprotect = srtp_unprotect,
                          .max_plain_bytes = kMaxDatagramBytes - kMaxTagBytes,
                          .buffer = &transport_srtp::rtp_buffer,
                          .callback = &StreamCallbacks::rtp,
                          .log_failure = log_srtp_failure};

constexpr PacketKind kRtcp{.protect = srtp_protect_rtcp,
                           .unprotect = srtp_unprotect_rtcp,
                           .max_plain_bytes = kMaxDatagramBytes - kSrtcpIndexBytes - kMaxTagBytes,
                           .buffer = &transport_srtp::rtcp_buffer,
                           .callback = &StreamCallbacks::rtcp,
                           .log_failure = log_srtcp_failure};

// The lock stays held through the member's send, which reads from the shared buffer.
pj_status_t protect_and_send(transport_srtp& srtp, const PacketKind& kind,
                             std::span<const uint8_t> packet, const auto& send) {
    const std::scoped_lock lock(srtp.lock);
    // Comes first, because without protection there is no context and nothing is added to the
    // size.
    if (srtp.bypass_srtp) return send(packet);
    if (packet.size() > kind.max_plain_bytes) return PJ_ETOOBIG;
    if (!srtp.active) return PJ_EINVALIDOP;

    uint8_t* buffer = (srtp.*kind.buffer).bytes;
    // The copy is needed because the library overwrites the packet and appends to it, while the
    // caller's is const and may have no room.
    std::ranges::copy(packet, buffer);
    int size = static_cast<int>(packet.size());
    if (const srtp_err_status_t error = kind.protect(srtp.tx.context, buffer, &size)) {
        return status_of(error);
    }
    // `size` now includes the tag: 172 bytes of RTP go out as 182 with the 80-bit suite, or as 176
    // with the 32-bit one.
    return send(std::span<const uint8_t>(buffer, static_cast<size_t>(size)));
}

// A failure drops the packet and nothing more. Were the contexts made anew, anyone could wipe the
// replay window with a forged packet.
bool unprotect_locked(transport_srtp& srtp, const PacketKind& kind, uint8_t* packet,
                      ptrdiff_t& size) {
    // The library works on the packet as 32-bit words, so a misaligned one is dropped here and not
    // passed on.
    const bool is_aligned = reinterpret_cast<uintptr_t>(packet) % alignof(uint32_t) == 0;
    if (size < 0 || !is_aligned || !srtp.active) return false;

    // A separate variable, so that `size` still holds the received length for the log and stays
    // unchanged on failure.
    int plain_size = static_cast<int>(size);
    if (const srtp_err_status_t error = kind.unprotect(srtp.rx.context, packet, &plain_size)) {
        kind.log_failure(srtp.name, static_cast<int>(size), get_libsrtp_errstr(error));
        return false;
    }
    size = plain_size;
    return true;
}

void receive(transport_srtp& srtp, const PacketKind& kind, uint8_t* packet, ptrdiff_t size) {
    using enum pjmedia_srtp_rx_verdict;
    std::unique_lock lock(srtp.lock);
    if (srtp.bypass_srtp) {
        rx_verdict = kUnjudged;
    } else {
        const bool authentic = unprotect_locked(srtp, kind, packet, size);
        // Set before the callback runs, and on a drop as well, so no verdict of an earlier packet
        // is left over.
        rx_verdict = authentic ? kAuthentic : kRejected;
        if (!authentic) return;
    }
    // Copied together under the lock, so a callback is not paired with another stream's
    // `user_data`. Releasing the lock before the call keeps a slow callback from blocking senders.
    const StreamCallbacks stream = srtp.stream;
    lock.unlock();
    if (const auto callback = stream.*kind.callback) callback(stream.user_data, packet, size);
}

// `transport_attach` gives the member a `transport_srtp*` as user data; the cast from `void*` must
// name exactly that type.
void srtp_rtp_cb(void* srtp, uint8_t* packet, ptrdiff_t size) {
    receive(*static_cast<transport_srtp*>(srtp), kRtp, packet, size);
}

void srtp_rtcp_cb(void* srtp, uint8_t* packet, ptrdiff_t size) {
    receive(*static_cast<transport_srtp*>(srtp), kRtcp, packet, size);
}

// The operation table

void set_stream(transport_srtp& srtp, const StreamCallbacks& stream) {
    const std::scoped_lock lock(srtp.lock);
    srtp.stream = stream;
}

pjmedia_srtp_info describe(transport_srtp& srtp) {
    const std::scoped_lock lock(srtp.lock);
    // Nothing is negotiated, so the peer is taken to want what we do.
    return {.active = srtp.active,
            .rx_policy = srtp.rx.policy,
            .tx_policy = srtp.tx.policy,
            .use = srtp.setting.use,
            .peer_use = srtp.setting.use};
}

pj_status_t transport_get_info(pjmedia_transport* tp, pjmedia_transport_info* info) {
    if (!tp || !info) return PJ_EINVAL;
    // Checked before anything is added. Our entry goes in first, and the member is then asked to
    // fill in its part.
    if (info->specific_info_cnt >= info->spc_info.size()) return PJ_ETOOMANY;

    const pjmedia_srtp_info own = describe(self(tp));
    pjmedia_transport_specific_info& entry = info->spc_info[info->specific_info_cnt++];
    static_assert(sizeof own <= sizeof entry.buffer);
    entry.type = PJMEDIA_TRANSPORT_TYPE_SRTP;
    entry.size = sizeof own;
    std::memcpy(entry.buffer, &own, sizeof own);
    return pjmedia_transport_get_info(self(tp).member, info);
}

pj_status_t transport_attach(pjmedia_transport* tp, void* user_data, const pj_sockaddr_in* rem_addr,
                             const pj_sockaddr_in* rem_rtcp, pjmedia_transport_rx_cb rtp_cb,
                             pjmedia_transport_rx_cb rtcp_cb) {
    if (!tp || !rem_addr) return PJ_EINVAL;
    transport_srtp& srtp = self(tp);
    // Done before the member is attached, since packets may arrive as soon as it is. A failure
    // takes the callbacks back.
    set_stream(srtp, {user_data, rtp_cb, rtcp_cb});
    const pj_status_t status =
        pjmedia_transport_attach(srtp.member, &srtp, rem_addr, rem_rtcp, srtp_rtp_cb, srtp_rtcp_cb);
    if (status != PJ_SUCCESS) set_stream(srtp, {});
    return status;
}

// The member waits for a running callback, which needs the lock: it must not be held meanwhile.
void transport_detach(pjmedia_transport* tp, void*) {
    transport_srtp& srtp = self(tp);
    pjmedia_transport_detach(srtp.member, &srtp);
    // Cleared last, so packets that arrive until the member has detached still find their stream.
    set_stream(srtp, {});
}

pj_status_t transport_send_rtp(pjmedia_transport* tp, std::span<const uint8_t> packet) {
    return protect_and_send(self(tp), kRtp, packet, [&](std::span<const uint8_t> bytes) {
        return pjmedia_transport_send_rtp(self(tp).member, bytes);
    });
}

pj_status_t transport_send_rtcp2(pjmedia_transport* tp, const pj_sockaddr_in* addr,
                                 std::span<const uint8_t> packet) {
    return protect_and_send(self(tp), kRtcp, packet, [&](std::span<const uint8_t> bytes) {
        return pjmedia_transport_send_rtcp2(self(tp).member, addr, bytes);
    });
}

pj_status_t transport_send_rtcp(pjmedia_transport* tp, std::span<const uint8_t> packet) {
    return transport_send_rtcp2(tp, nullptr, packet);
}

// The SDP goes through untouched here and in `transport_encode_sdp`: keys are not negotiated by
// this transport but given to start.
pj_status_t transport_media_create(pjmedia_transport* tp, unsigned options,
                                   const pjmedia_sdp_session* remote) {
    if (!tp) return PJ_EINVAL;
    return self(tp).member->op->media_create(self(tp).member, options, remote);
}

pj_status_t transport_encode_sdp(pjmedia_transport* tp, pjmedia_sdp_session* local,
                                 const pjmedia_sdp_session* remote) {
    if (!tp) return PJ_EINVAL;
    return self(tp).member->op->encode_sdp(self(tp).member, local, remote);
}

pj_status_t transport_media_start(pjmedia_transport* tp) {
    return tp ? pjmedia_transport_media_start(self(tp).member) : PJ_EINVAL;
}

pj_status_t transport_media_stop(pjmedia_transport* tp) {
    if (!tp) return PJ_EINVAL;
    // A failure here is just logged, because the contexts must go in any case; the status returned
    // is that of the SRTP stop.
    if (pjmedia_transport_media_stop(self(tp).member) != PJ_SUCCESS) {
        pj_log(4, tp->name, "SRTP failed stop underlying media transport.");
    }
    return pjmedia_transport_srtp_stop(tp);
}

pj_status_t transport_simulate_lost(pjmedia_transport* tp, pjmedia_dir dir, unsigned pct_lost) {
    return tp ? pjmedia_transport_simulate_lost(self(tp).member, dir, pct_lost) : PJ_EINVAL;
}

pj_status_t transport_destroy(pjmedia_transport* tp) {
    if (!tp) return PJ_EINVAL;
    transport_srtp& srtp = self(tp);
    // Comes before the contexts go, so that the member no longer feeds packets into them. Without
    // the flag, the member remains the caller's to close.
    if (srtp.setting.close_member_tp) pjmedia_transport_close(srtp.member);
    // Stopping takes the lock, and so waits for a thread that is still inside the library.
    const pj_status_t status = pjmedia_transport_srtp_stop(tp);
    for (const auto& crypto : std::span(srtp.setting.crypto).first(srtp.setting.crypto_count)) {
        // The pool's own copy, made by take_into_pool.
        pj_wipe(const_cast<uint8_t*>(crypto.key.data()), crypto.key.size());
    }
    // Frees the transport itself, so the status is fetched before, and nothing may touch `srtp`
    // afterwards.
    pj_pool_release(srtp.pool);
    return status;
}

constexpr pjmedia_transport_op kOperations{.get_info = transport_get_info,
                                           .attach = transport_attach,
                                           .detach = transport_detach,
                                           .send_rtp = transport_send_rtp,
                                           .send_rtcp = transport_send_rtcp,
                                           .send_rtcp2 = transport_send_rtcp2,
                                           .media_create = transport_media_create,
                                           .encode_sdp = transport_encode_sdp,
                                           .media_start = transport_media_start,
                                           .media_stop = transport_media_stop,
                                           .simulate_lost = transport_simulate_lost,
                                           .destroy = transport_destroy};

}  // namespace

// Must be called on the receiving thread, inside the stream's callback. Reading resets it, so a
// verdict counts for one packet.
pjmedia_srtp_rx_verdict pjmedia_srtp_take_rx_verdict() {
    return std::exchange(rx_verdict, pjmedia_srtp_rx_verdict::kUnjudged);
}

const char* get_libsrtp_errstr(int code) {
    if (code >= 0 && code < std::ssize(kLibraryErrorTexts)) return kLibraryErrorTexts[code];
    // Long enough for the lowest int. The text lasts until the thread asks for another unknown
    // code.
    thread_local char text[sizeof "Unknown libsrtp error -2147483648"];
    std::snprintf(text, sizeof text, "Unknown libsrtp error %d", code);
    return text;
}

void pjmedia_srtp_setting_default(pjmedia_srtp_setting* setting) {
    *setting = {.use = PJMEDIA_SRTP_OPTIONAL, .close_member_tp = true};
    // Offers every suite but NULL, in the table's order and without keys.
    for (const CryptoSuite& suite : std::span(kSuites).subspan(kNullSuite + 1)) {
        setting->crypto[setting->crypto_count++].name = suite.name;
    }
}

pj_status_t pjmedia_srtp_init_lib(pjmedia_endpt* endpt) {
    const std::scoped_lock lock(library_lock);
    if (library_started) return PJ_SUCCESS;

    pjmedia_set_libsrtp_error_texts(get_libsrtp_errstr);
    const srtp_err_status_t error = srtp_init();
    pj_log(4, kSender, "srtp_init: done");
    if (error) {
        pj_log(4, kSender, "Failed to initialize libsrtp: %s", get_libsrtp_errstr(error));
        return status_of(error);
    }
    // Not fatal: the library works, it is just not shut down with the endpoint.
    if (pjmedia_endpt_atexit(endpt, pjmedia_srtp_deinit_lib) != PJ_SUCCESS) {
        pj_log(4, kSender, "Failed to register libsrtp deinit.");
    }
    // Set last, so a failed start is tried again on the next call.
    library_started = true;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_transport_srtp_create(pjmedia_endpt* endpt, pjmedia_transport* member,
                                          const pjmedia_srtp_setting* setting,
                                          pjmedia_transport** srtp) {
    if (!endpt || !member || !srtp) return PJ_EINVAL;
    pjmedia_srtp_setting chosen;
    pjmedia_srtp_setting_default(&chosen);
    if (setting) chosen = *setting;
    if (const pj_status_t status = check_setting(chosen)) return status;
    if (const pj_status_t status = pjmedia_srtp_init_lib(endpt)) return status;

    // Owns the pool until `release` below, so the early returns in between free it with all that
    // was made in it.
    PoolPtr pool(pjmedia_endpt_create_pool(endpt, "srtp%p", 1000, 1000));
    auto* created = pool ? pool->make<transport_srtp>() : nullptr;
    if (!created) return PJ_ENOMEM;
    if (const pj_status_t status = take_into_pool(chosen, *pool)) return status;

    std::snprintf(created->name, sizeof created->name, "%s", pool->name());
    created->type = member->type;
    created->op = &kOperations;
    created->member = member;
    created->setting = chosen;
    created->pool = pool.release();
    *srtp = created;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_transport_srtp_start(pjmedia_transport* tp, const pjmedia_srtp_crypto* tx,
                                         const pjmedia_srtp_crypto* rx) {
    if (!tp || !tx || !rx) return PJ_EINVAL;
    transport_srtp& srtp = self(tp);
    const std::scoped_lock lock(srtp.lock);
    // Ends a running session, so start also serves to change keys. The lock is held throughout, so
    // no packet falls between old and new contexts, and a failure further on leaves none.
    pjmedia_transport_srtp_stop(tp);

    const Protection out(*tx);
    const Protection in(*rx);
    if (!out.is_known() || !in.is_known()) return PJMEDIA_SRTP_ENOTSUPCRYPTO;
    // Both directions must be unprotected. If one is protected, the other gets a context as well,
    // with the null cipher and null authentication.
    srtp.bypass_srtp = out.service() == sec_serv_none && in.service() == sec_serv_none;
    if (srtp.bypass_srtp) return PJ_SUCCESS;
    // An exact match, unlike `check_setting`, which accepts longer keys. It also keeps the copy in
    // `open_direction` within its array.
    if (tx->key.size() != kSuites[out.cipher].key_bytes ||
        rx->key.size() != kSuites[in.cipher].key_bytes) {
        return PJMEDIA_SRTP_EINKEYLEN;
    }

    srtp_err_status_t error = open_direction(srtp.tx, *tx, ssrc_any_outbound);
    pj_log(4, kSender, "srtp_create (tx), status: %d", error);
    if (error) return status_of(error);

    error = open_direction(srtp.rx, *rx, ssrc_any_inbound);
    pj_log(4, kSender, "srtp_create (rx), status: %d", error);
    if (error) {
        // `active` promises both contexts, so one alone is not kept.
        close_direction(srtp, srtp.tx, "TX");
        return status_of(error);
    }

    srtp.active = true;
    log_direction(srtp, srtp.tx, "TX");
    log_direction(srtp, srtp.rx, "RX");
    return PJ_SUCCESS;
}

pj_status_t pjmedia_transport_srtp_stop(pjmedia_transport* tp) {
    if (!tp) return PJ_EINVAL;
    transport_srtp& srtp = self(tp);
    const std::scoped_lock lock(srtp.lock);
    // Lets stop be called repeatedly, and keeps contexts that were never made from being freed.
    if (!srtp.active) return PJ_SUCCESS;
    close_direction(srtp, srtp.rx, "RX");
    close_direction(srtp, srtp.tx, "TX");
    srtp.active = false;
    return PJ_SUCCESS;
}
