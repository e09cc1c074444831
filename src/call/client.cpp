#include "call/client.h"

#include <algorithm>
#include <mutex>

#include "call/action_log.h"
#include "call/api_mutex.h"
#include "call/call_result.h"
#include "call/log.h"

namespace tl_call {
namespace {

constinit std::mutex g_client_mutex;  ///< held only to copy words
constinit Client g_client{};

void action_log_event(const tl_call_record* call, tl_call_event event, const void* payload) {
    // These come so often that they would push all else out of the log.
    if (event == TL_CALL_EVENT_CAPTURE_BUFFER_FILLED || event == TL_CALL_EVENT_CAPTURE_FINISHED ||
        event == TL_CALL_EVENT_RTCP_PACKET_RECEIVED) {
        return;
    }
    action_log_add(tl_call_event_name(event));
    if (event != TL_CALL_EVENT_STATE_CHANGED) return;

    const tl_call_state state = static_cast<const tl_call_info*>(payload)->state;
    action_log_printf("      new state %s", tl_call_state_name(state));
    if (call && state == TL_CALL_STATE_CALL_ACTIVE) {
        action_log_printf("      call setup time: %2d ms ", tl_call_get_setup_time(*call));
    }
}

}  // namespace

Client client() {
    const std::lock_guard lock{g_client_mutex};
    return g_client;
}

bool post_event(tl_call_record& call, tl_call_event event, const void* payload) {
    if (!call.ending) post_event_data(&call, event, payload);
    return !call.ending;
}

void post_event_data(tl_call_record* call, tl_call_event event, const void* payload) {
    action_log_event(call, event, payload);
    if (call) update_call_result(*call, event, payload);

    const Client to = client();
    if (!to.on_event) {
        CALL_LOG(1, "Error: event type: %d, no event callback", event);
        return;
    }
    const ClientCallback callback;
    to.on_event(event, to.event_user_data, payload);
}

int tl_call_send_msg(std::span<const uint8_t> record) {
    action_log_record("snd", record.front());
    const Client to = client();
    if (!to.send_msg) return -1;
    const ClientCallback callback;
    return to.send_msg(record, to.send_user_data);
}

}  // namespace tl_call

using tl_call::g_client;
using tl_call::g_client_mutex;

void tl_call_set_event_callback(tl_call_event_cb callback, void* user_data) {
    const std::lock_guard lock{g_client_mutex};
    g_client.on_event = callback;
    g_client.event_user_data = user_data;
}

void tl_call_set_signaling_callback(tl_call_send_msg_cb callback, void* user_data) {
    const std::lock_guard lock{g_client_mutex};
    g_client.send_msg = callback;
    g_client.send_user_data = user_data;
}

void tl_call_set_thread_exit_callback(tl_call_thread_exit_cb callback, void* user_data) {
    const std::lock_guard lock{g_client_mutex};
    g_client.on_thread_exit = callback;
    g_client.thread_exit_user_data = user_data;
}

void tl_call_set_sample_rates_callback(tl_call_sample_rates_cb callback) {
    const std::lock_guard lock{g_client_mutex};
    g_client.get_sample_rates = callback;
}

pj_status_t tl_call_set_crypto_ops(const tl_call_crypto_ops* ops) {
    if (!ops) return PJ_EINVAL;
    const std::array given{ops->gen_public_key != nullptr, ops->derive_shared_key != nullptr,
                           ops->free_context != nullptr, ops->random_bytes != nullptr};
    if (std::ranges::count(given, given.front()) != std::ssize(given)) return PJ_EINVAL;

    const std::lock_guard lock{g_client_mutex};
    g_client.crypto = *ops;
    return PJ_SUCCESS;
}
