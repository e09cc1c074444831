// The handlers of received records, for each side of a call. They run under the api-mutex, and the
// record's call id is the call's unless they say otherwise.
#pragma once

#include <cstdint>
#include <span>

#include "call/call_record.h"

namespace tl_call {

using RecordBytes = std::span<const uint8_t>;

// The calling side.
pj_status_t on_relay_info(tl_call_record& call, RecordBytes bytes);
pj_status_t on_offer_receipt(tl_call_record& call);
pj_status_t on_preaccept(tl_call_record& call, const tl_call_msg_preaccept& preaccept);
pj_status_t on_accept(tl_call_record& call, RecordBytes bytes);
pj_status_t on_reject(tl_call_record& call, RecordBytes bytes);

// The called side.

/// Begins a call, when there is none.
pj_status_t handle_offer(const tl_call_msg_offer& offer);

/// On either side, an offer with another call id: a new call from the same peer replaces this one,
/// and anyone else hears that this side is busy.
pj_status_t handle_new_offer_during_call(tl_call_record& call, const tl_call_msg_offer& offer);

/// Logs a record that is too short, or has a count or a length out of bounds: PJ_EINVAL.
pj_status_t refuse_malformed(tl_call_msg_type type, RecordBytes bytes);

/// A copy of a record that must have just its own length.
template <typename Record>
std::optional<Record> read_exactly(RecordBytes bytes) {
    return bytes.size() == sizeof(Record) ? tl_call_read_msg<Record>(bytes) : std::nullopt;
}

}  // namespace tl_call
