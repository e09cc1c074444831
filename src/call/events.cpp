#include "call/events.h"

#include <array>

namespace {

constexpr std::array kStateNames{"None",       "Calling",        "ReceivedCall",
                                 "AcceptSent", "AcceptReceived", "CallActive"};

constexpr std::array kEventNames{
    "EVENT: Undefined event",
    "EVENT: Call offer sent",
    "EVENT: Call offer received",
    "EVENT: Call offer ack received",
    "EVENT: Call offer nack received",
    "EVENT: Call accept failed",
    "EVENT: Call accept sent",
    "EVENT: Call accept received",
    "EVENT: Call terminate received",
    "EVENT: Call reject received",
    "EVENT: Audio stream started",
    "EVENT: P2P negotiation success",
    "EVENT: Relay create success",
    "EVENT: Call state changed",
    "EVENT: P2P negotiation failed",
    "EVENT: Media stream error",
    "EVENT: Audio init error",
    "EVENT: No available audio record sampling rate",
    "EVENT: Call offer send failed",
    "EVENT: Processing call offer failed",
    "EVENT: Call accept send failed",
    "EVENT: Processing call accept failed",
    "EVENT: About to create sound port",
    "EVENT: Sound port create failed",
    "EVENT: Transport cand addr send failed",
    "EVENT: P2P transport create failed",
    "EVENT: P2P transp media create failed",
    "EVENT: P2P transport start failed",
    "EVENT: P2P transport restart success",
    "EVENT: Relay info missing or invalid",
    "EVENT: Gathering host candidates failed",
    "EVENT: Media stream start error",
    "EVENT: Incompatible SRTP key exchange",
    "EVENT: Relay latency info send failed",
    "EVENT: Relay election send failed",
    "EVENT: Call is ending",
    "EVENT: Call capture buffer is filled",
    "EVENT: Call capture finished",
    "EVENT: Timeout when receiving packets",
    "EVENT: Timeout when sending packets",
    "EVENT: Receive traffic started",
    "EVENT: Receive traffic stopped",
    "EVENT: RTCP packet received",
    "EVENT: Relay binds failed",
    "EVENT: Sound port created",
};
static_assert(kEventNames.size() == TL_CALL_EVENT_COUNT);

const char* name_in(std::span<const char* const> names, int index) {
    return static_cast<size_t>(index) < names.size() ? names[static_cast<size_t>(index)] : nullptr;
}

}  // namespace

const char* tl_call_state_name(int state) {
    return name_in(kStateNames, state);
}

const char* tl_call_event_name(int event) {
    return name_in(kEventNames, event);
}
