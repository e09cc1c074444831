// What call control makes of the transport's events: records for the peer, events for the client,
// and the start of the media.
#pragma once

#include "transport/tl_transport_p2p.h"

namespace tl_call {

/// `user_data` is the call's record. Negative when the event was not handled.
int on_transport_event(tp_p2p_event code, const void* data, void* user_data);

}  // namespace tl_call
