// The keys of a call: one SRTP key for each direction, and one for each side's connectivity checks.
//
// The caller offers a Diffie-Hellman public value when its client can make one, else a plain SRTP
// key; the callee answers in kind where it can. All of this runs under the api-mutex.
#pragma once

#include <array>
#include <cstdint>

#include "framework/base/status.h"
#include "protocol/signaling.h"

namespace tl_call {

struct tl_call_record;

using SrtpKey = std::array<uint8_t, TL_CALL_SRTP_KEY_LEN>;
using P2pKey = std::array<uint8_t, TL_CALL_P2P_KEY_LEN>;

struct Keys {
    SrtpKey local_srtp_key{};   ///< for sending
    SrtpKey remote_srtp_key{};  ///< for receiving
    P2pKey local_p2p_key{};
    tl_call_key dh_public{};
    void* dh_ctx = nullptr;  ///< the client's, from `gen_public_key`
    /// The client's `free_context` of the operations that made `dh_ctx`, which it may withdraw
    /// before the call ends.
    void (*free_dh_ctx)(void* context) = nullptr;
    bool dh_used = false;
    bool agreed = false;        ///< the callee has what it takes to accept
    bool direct_checks = true;  ///< false when the two sides share no key for the checks
};

/// The caller's keys, before its offer.
pj_status_t make_offer_keys(tl_call_record& call);

enum class KeyAgreement {
    agreed,
    incompatible,  ///< the callee answered a plain key with a public value
    failed,
};

/// The caller's SRTP keys, from the key of a Preaccept or an Accept.
KeyAgreement take_answer_key(Keys& keys, const tl_call_key& key, int32_t key_len);

/// The callee's SRTP keys, from the key of the Offer.
KeyAgreement take_offer_key(Keys& keys, const tl_call_key& key, int32_t key_len);

/// Gives the transport both check keys. The callee makes its own one here.
pj_status_t take_p2p_key(tl_call_record& call, const tl_call_p2p_key& key, int32_t key_len);

/// Writes this side's public value or SRTP key into an outgoing record, and returns its length.
int32_t write_key(const Keys& keys, tl_call_key& field);
int32_t write_p2p_key(const Keys& keys, tl_call_p2p_key& field);

/// Hands the key-agreement context back to the client and wipes the keys.
void release_keys(Keys& keys);

}  // namespace tl_call
