// The way out to the client: its callbacks, and the events and records that go through them.
#pragma once

#include <span>
#include <string_view>

#include "call/call_record.h"

namespace tl_call {

struct Client {
    tl_call_event_cb on_event;
    void* event_user_data;
    tl_call_send_msg_cb send_msg;
    void* send_user_data;
    tl_call_thread_exit_cb on_thread_exit;
    void* thread_exit_user_data;
    tl_call_sample_rates_cb get_sample_rates;
    tl_call_crypto_ops crypto;
};

/// The callbacks as they are now.
Client client();

/// Tells the client, unless the call is ending, and says whether the call goes on afterwards.
bool post_event(tl_call_record& call, tl_call_event event, const void* payload = nullptr);

/// Tells the client in any case: also of a call that has ended, or of none.
void post_event_data(tl_call_record* call, tl_call_event event, const void* payload = nullptr);

/// Negative when the record was not sent. The call may have ended either way.
int tl_call_send_msg(std::span<const uint8_t> record);

/// An empty record with the ids of the call.
template <typename Record>
Record make_msg(const tl_call_record& call) {
    return tl_call_make_msg<Record>(text_of(call.call_id), text_of(call.peer_jid));
}

}  // namespace tl_call
