#pragma once

#include <cstdint>

/// The way that a call's media takes in one direction.
enum tl_call_transport_kind : int32_t {
    TL_CALL_TRANSPORT_NONE = 0,
    TL_CALL_TRANSPORT_P2P = 1,
    TL_CALL_TRANSPORT_UDP_RELAY = 2,
    TL_CALL_TRANSPORT_TCP_RELAY = 3,
};
