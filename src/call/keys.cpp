#include "call/keys.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "call/api_mutex.h"
#include "call/client.h"
#include "call/log.h"
#include "call/wiped.h"
#include "framework/base/random.h"

namespace tl_call {
namespace {

constexpr int kDhLength = TL_CALL_DH_VALUE_LEN;
constexpr int kSrtpKeyLength = TL_CALL_SRTP_KEY_LEN;
constexpr int kP2pKeyLength = TL_CALL_P2P_KEY_LEN;

/// The last two keys' worth of a 192-byte value.
constexpr size_t kCallerKeyOffset = 132;
constexpr size_t kLastKeyOffset = 162;

struct FallbackKeys {
    std::optional<SrtpKey> srtp;
    std::optional<P2pKey> p2p;
};

constinit std::mutex g_fallback_mutex;
constinit FallbackKeys g_fallback;

FallbackKeys fallback_keys() {
    const std::lock_guard lock{g_fallback_mutex};
    return g_fallback;
}

template <typename Key>
Key key_at(const auto& bytes, size_t offset = 0) {
    Key key;
    std::copy_n(bytes.begin() + offset, key.size(), key.begin());
    return key;
}

template <typename Key>
std::optional<Key> key_from_setting(std::string_view text) {
    if (text.size() != std::tuple_size_v<Key>) return std::nullopt;
    return key_at<Key>(text);
}

pj_status_t generate_key(std::span<uint8_t> key) {
    const tl_call_crypto_ops crypto = client().crypto;
    const auto barred = bar_commands();
    if (crypto.random_bytes &&
        crypto.random_bytes(key.data(), static_cast<int>(key.size()), crypto.user_data) == 0) {
        return PJ_SUCCESS;
    }
    return pj_random_bytes(key);
}

pj_status_t generate_srtp_key(Keys& keys) {
    return generate_key(keys.local_srtp_key);
}

pj_status_t generate_p2p_key(Keys& keys) {
    return generate_key(keys.local_p2p_key);
}

struct PublicValueResult {
    int status;
    int length;
    bool usable;
};

PublicValueResult make_public_value(Keys& keys, const tl_call_crypto_ops& crypto) {
    const auto barred = bar_commands();
    int length = static_cast<int>(keys.dh_public.size());
    keys.free_dh_ctx = crypto.free_context;
    const int status =
        crypto.gen_public_key(keys.dh_public.data(), &length, &keys.dh_ctx, crypto.user_data);
    return {status, length, status == 0 && length == kDhLength && keys.dh_ctx};
}

/// Each side sends with the key that the other receives with.
void split_dh_keys(Keys& keys, const tl_call_key& secret, bool is_caller) {
    keys.local_srtp_key = key_at<SrtpKey>(secret, is_caller ? kCallerKeyOffset : kLastKeyOffset);
    keys.remote_srtp_key = key_at<SrtpKey>(secret, is_caller ? kLastKeyOffset : kCallerKeyOffset);
}

KeyAgreement derive_keys(Keys& keys, const tl_call_key& peer_value, bool is_caller) {
    const tl_call_crypto_ops crypto = client().crypto;
    const auto barred = bar_commands();
    tl_call_key secret{};
    const WipeOnExit wiped{secret};
    int length = kDhLength;
    // The client may have withdrawn its operations since it made the public value.
    const int status = crypto.derive_shared_key
                           ? crypto.derive_shared_key(peer_value.data(), kDhLength, keys.dh_ctx,
                                                      secret.data(), &length, crypto.user_data)
                           : PJ_EINVALIDOP;
    if (status != 0 || length != kDhLength) {
        CALL_LOG(1, "Error generating symmetric SRTP key, ret: %d, klen: %d", status, length);
        return KeyAgreement::failed;
    }
    split_dh_keys(keys, secret, is_caller);
    keys.dh_used = true;
    return KeyAgreement::agreed;
}

KeyAgreement use_fallback_srtp_key(Keys& keys, int32_t key_len) {
    CALL_LOG(3, "Not reading srtp key of length: %d", key_len);
    const std::optional<SrtpKey> fallback = fallback_keys().srtp;
    if (!fallback) return KeyAgreement::failed;
    keys.local_srtp_key = keys.remote_srtp_key = *fallback;
    return KeyAgreement::agreed;
}

KeyAgreement answer_with_plain_key(Keys& keys, const tl_call_key& offered, size_t offset) {
    keys.remote_srtp_key = key_at<SrtpKey>(offered, offset);
    return generate_srtp_key(keys) == PJ_SUCCESS ? KeyAgreement::agreed : KeyAgreement::failed;
}

}  // namespace

pj_status_t make_offer_keys(tl_call_record& call) {
    Keys& keys = call.keys;
    if (const tl_call_crypto_ops crypto = client().crypto; crypto.gen_public_key) {
        const PublicValueResult made = make_public_value(keys, crypto);
        keys.dh_used = made.usable;
        if (made.status == 0 && !made.usable) {
            CALL_LOG(1, "Error in getting DH shared key: len: %d, ctx: %p", made.length,
                     keys.dh_ctx);
        }
    }
    if (!keys.dh_used) {
        if (const pj_status_t status = generate_srtp_key(keys)) return status;
    }
    if (const pj_status_t status = generate_p2p_key(keys)) return status;
    tl_transport_p2p_set_local_key(call.p2p_transport, keys.local_p2p_key);
    return PJ_SUCCESS;
}

KeyAgreement take_answer_key(Keys& keys, const tl_call_key& key, int32_t key_len) {
    if (key_len == kDhLength) {
        return keys.dh_used ? derive_keys(keys, key, true) : KeyAgreement::incompatible;
    }
    if (key_len != kSrtpKeyLength) return use_fallback_srtp_key(keys, key_len);

    keys.remote_srtp_key = key_at<SrtpKey>(key);
    // A callee without Diffie-Hellman has taken the end of the public value for a plain key.
    if (keys.dh_used) keys.local_srtp_key = key_at<SrtpKey>(keys.dh_public, kLastKeyOffset);
    keys.dh_used = false;
    return KeyAgreement::agreed;
}

KeyAgreement take_offer_key(Keys& keys, const tl_call_key& key, int32_t key_len) {
    if (key_len == kSrtpKeyLength) return answer_with_plain_key(keys, key, 0);
    if (key_len != kDhLength) return use_fallback_srtp_key(keys, key_len);

    const tl_call_crypto_ops crypto = client().crypto;
    if (!crypto.gen_public_key) {
        CALL_LOG(1, "Warning: peer is using diffie hellman for SRTP and we don't");
        return answer_with_plain_key(keys, key, kLastKeyOffset);
    }
    if (const PublicValueResult made = make_public_value(keys, crypto); !made.usable) {
        CALL_LOG(1, "Error in getting DH shared key: ret: %d, len: %d, ctx: %p", made.status,
                 made.length, keys.dh_ctx);
        return answer_with_plain_key(keys, key, kLastKeyOffset);
    }
    return derive_keys(keys, key, false);
}

pj_status_t take_p2p_key(tl_call_record& call, const tl_call_p2p_key& key, int32_t key_len) {
    Keys& keys = call.keys;
    if (!call.is_caller) {
        if (const pj_status_t status = generate_p2p_key(keys)) return status;
    }
    auto remote_p2p_key = key_at<P2pKey>(key);
    const WipeOnExit wiped{remote_p2p_key};
    if (key_len != kP2pKeyLength) {
        CALL_LOG(3, "Not reading p2p key of length: %d", key_len);
        const std::optional<P2pKey> fallback = fallback_keys().p2p;
        // Left without the peer's key, the transport answers no check either.
        keys.direct_checks = fallback.has_value();
        if (!fallback) return PJ_SUCCESS;
        keys.local_p2p_key = remote_p2p_key = *fallback;
    }
    tl_transport_p2p_set_local_key(call.p2p_transport, keys.local_p2p_key);
    tl_transport_p2p_set_remote_key(call.p2p_transport, remote_p2p_key);
    return PJ_SUCCESS;
}

int32_t write_key(const Keys& keys, tl_call_key& field) {
    const uint8_t* key = keys.dh_used ? keys.dh_public.data() : keys.local_srtp_key.data();
    const int32_t length = keys.dh_used ? kDhLength : kSrtpKeyLength;
    std::copy_n(key, length, field.begin());
    return length;
}

int32_t write_p2p_key(const Keys& keys, tl_call_p2p_key& field) {
    std::ranges::copy(keys.local_p2p_key, field.begin());
    return kP2pKeyLength;
}

void release_keys(Keys& keys) {
    if (keys.dh_ctx && keys.free_dh_ctx) keys.free_dh_ctx(keys.dh_ctx);
    wipe(keys);
}

}  // namespace tl_call

pj_status_t tl_call_set_fallback_keys(std::string_view srtp_key, std::string_view p2p_key) {
    using namespace tl_call;
    const FallbackKeys keys{key_from_setting<SrtpKey>(srtp_key), key_from_setting<P2pKey>(p2p_key)};
    const std::lock_guard lock{g_fallback_mutex};
    g_fallback = keys;
    return (keys.srtp || srtp_key.empty()) && (keys.p2p || p2p_key.empty()) ? PJ_SUCCESS
                                                                            : PJ_EINVAL;
}
