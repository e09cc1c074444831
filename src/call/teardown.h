// The end of a call, and the refusal of one. All of this runs under the api-mutex.
#pragma once

#include <string_view>

#include "call/call_record.h"

namespace tl_call {

/// Whether the client hears of the change to the state None. It does not when another call is about
/// to take this one's place.
enum class StateReset { report, skip };

/// Releases all that the call owns. It does nothing to a call that is ending already.
void end_call_no_msg(tl_call_record& call, StateReset reset);

inline void end_call(tl_call_record& call) {
    end_call_no_msg(call, StateReset::report);
}

/// Refuses the offer with these ids, which need not be the call's.
pj_status_t send_reject(tl_call_record& call, std::string_view reason, const tl_call_jid& peer_jid,
                        const tl_call_id& call_id);

/// Ends the call even when the Reject cannot be sent, and gives that result.
pj_status_t reject_and_end(tl_call_record& call, std::string_view reason);

}  // namespace tl_call
