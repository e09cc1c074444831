/*
 * Looks up the printable name of a message type in a fixed table.
 */
#include "protocol/signaling.h"

const char* tl_call_msg_type_name(int type) {
    // An entry's position is its tl_call_msg_type value, so a new name goes at its type's number.
    static constexpr std::array kNames{
        "MESSAGE:  None",          "MESSAGE:  Offer",        "MESSAGE:  Offer Receipt",
        "MESSAGE:  Accept",        "MESSAGE:  Reject",       "MESSAGE:  Terminate",
        "MESSAGE:  Transport",     "MESSAGE:  RelayInfo",    "MESSAGE:  RelayLatency",
        "MESSAGE:  RelayElection", "MESSAGE:  Interruption", "MESSAGE:  Mute",
        "MESSAGE:  Preaccept",
    };
    // A negative type becomes a huge index and so gives null.
    const auto index = static_cast<size_t>(type);
    return index < kNames.size() ? kNames[index] : nullptr;
}
