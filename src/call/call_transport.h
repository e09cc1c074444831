// The call's P2P and relay transport, and the records that feed it. All of this runs under the
// api-mutex.
#pragma once

#include "call/call_record.h"

namespace tl_call {

/// With its host candidates. The client hears of a failure.
pj_status_t create_p2p_transport(tl_call_record& call);

/// Whether there is one token for all the relays, or one for each.
bool tokens_fit_relays(const tl_call_relay_token_list& tokens,
                       const tl_call_relay_addr_list& relays);

/// Starts the transport's worker: events come from here on.
void p2p_start_relay_binds(tl_call_record& call, const tl_call_relay_addr_list& relays,
                           const tl_call_relay_token_list& tokens);

/// Starts looking for a direct path, if the two sides share a key to do it with.
pj_status_t start_connectivity_checks(tl_call_record& call);

tl_call_cand serialize_candidate(const tp_p2p_cand& candidate);
tl_call_cand_list serialize_local_candidates(tl_transport_p2p* transport);
void add_remote_candidates(tl_transport_p2p* transport, const tl_call_cand_list& candidates);

/// Follows the callee's election. The transport's events may end the call.
void set_elected_relay(tl_call_record& call, uint32_t ip, uint16_t port, int32_t latency_ms);

}  // namespace tl_call
