// What call control tells its client: states, events and their payloads.
#pragma once

#include <cstdint>

#include "framework/base/clock.h"
#include "protocol/signaling.h"

enum tl_call_state : int32_t {
    TL_CALL_STATE_NONE = 0,
    TL_CALL_STATE_CALLING = 1,
    TL_CALL_STATE_RECEIVED_CALL = 2,
    TL_CALL_STATE_ACCEPT_SENT = 3,
    TL_CALL_STATE_ACCEPT_RECEIVED = 4,
    TL_CALL_STATE_CALL_ACTIVE = 5,
};

/// An event has no payload unless one is named here.
enum tl_call_event : int32_t {
    TL_CALL_EVENT_UNDEFINED = 0,  ///< never raised
    TL_CALL_EVENT_OFFER_SENT = 1,
    TL_CALL_EVENT_OFFER_RECEIVED = 2,
    TL_CALL_EVENT_OFFER_ACK_RECEIVED = 3,
    TL_CALL_EVENT_OFFER_NACK_RECEIVED = 4,  ///< the server's code, an `int32_t`
    TL_CALL_EVENT_ACCEPT_FAILED = 5,
    TL_CALL_EVENT_ACCEPT_SENT = 6,
    TL_CALL_EVENT_ACCEPT_RECEIVED = 7,
    TL_CALL_EVENT_TERMINATE_RECEIVED = 8,
    TL_CALL_EVENT_REJECT_RECEIVED = 9,  ///< the reason, a terminated text
    TL_CALL_EVENT_AUDIO_STREAM_STARTED = 10,
    TL_CALL_EVENT_P2P_NEGOTIATION_SUCCESS = 11,
    TL_CALL_EVENT_RELAY_CREATE_SUCCESS = 12,
    TL_CALL_EVENT_STATE_CHANGED = 13,  ///< a `tl_call_info`
    TL_CALL_EVENT_P2P_NEGOTIATION_FAILED = 14,
    TL_CALL_EVENT_MEDIA_STREAM_ERROR = 15,
    TL_CALL_EVENT_AUDIO_INIT_ERROR = 16,
    TL_CALL_EVENT_NO_SAMPLING_RATE = 17,
    TL_CALL_EVENT_OFFER_SEND_FAILED = 18,
    TL_CALL_EVENT_HANDLE_OFFER_FAILED = 19,
    TL_CALL_EVENT_ACCEPT_SEND_FAILED = 20,
    TL_CALL_EVENT_HANDLE_ACCEPT_FAILED = 21,
    TL_CALL_EVENT_WILL_CREATE_SOUND_PORT = 22,
    TL_CALL_EVENT_SOUND_PORT_CREATE_FAILED = 23,
    TL_CALL_EVENT_TRANSPORT_CAND_SEND_FAILED = 24,
    TL_CALL_EVENT_P2P_TRANSPORT_CREATE_FAILED = 25,
    TL_CALL_EVENT_P2P_TRANSPORT_MEDIA_CREATE_FAILED = 26,  ///< never raised
    TL_CALL_EVENT_P2P_TRANSPORT_START_FAILED = 27,
    TL_CALL_EVENT_P2P_TRANSPORT_RESTART_SUCCESS = 28,
    TL_CALL_EVENT_MISSING_RELAY_INFO = 29,  ///< never raised
    TL_CALL_EVENT_GATHER_HOST_CANDS_FAILED = 30,
    TL_CALL_EVENT_MEDIA_STREAM_START_ERROR = 31,
    TL_CALL_EVENT_INCOMPATIBLE_SRTP_KEY_EXCHANGE = 32,
    TL_CALL_EVENT_RELAY_LATENCY_SEND_FAILED = 33,
    TL_CALL_EVENT_RELAY_ELECTION_SEND_FAILED = 34,
    TL_CALL_EVENT_CALL_ENDING = 35,
    TL_CALL_EVENT_CAPTURE_BUFFER_FILLED = 36,  ///< a `tl_call_capture_buf`
    TL_CALL_EVENT_CAPTURE_FINISHED = 37,       ///< a `tl_call_capture_buf`
    TL_CALL_EVENT_TIMEOUT_WHEN_RECEIVING_PACKETS = 38,
    TL_CALL_EVENT_TIMEOUT_WHEN_SENDING_PACKETS = 39,
    TL_CALL_EVENT_RX_TRAFFIC_STARTED = 40,
    TL_CALL_EVENT_RX_TRAFFIC_STOPPED = 41,
    TL_CALL_EVENT_RTCP_PACKET_RECEIVED = 42,
    TL_CALL_EVENT_RELAY_BINDS_FAILED = 43,
    TL_CALL_EVENT_SOUND_PORT_CREATED = 44,
};

inline constexpr int TL_CALL_EVENT_COUNT = 45;

/// "Calling" and so on; null for an unknown state.
const char* tl_call_state_name(int state);

/// "EVENT: Call offer sent" and so on; null for an unknown event.
const char* tl_call_event_name(int event);

/// A snapshot of the call. Read its ids with `text_of`.
struct tl_call_info {
    tl_call_state state;
    tl_call_id call_id;
    tl_call_jid peer_jid;
    bool is_callee;
    int64_t active_since_sec;  ///< wall-clock time; both are 0 unless the call is active
    int32_t active_since_msec;
    int32_t active_ms;  ///< wraps after a day; -1 unless the call is active
    bool ended_locally;
    uint32_t tx_bytes;  ///< as of the last `tl_call_update_stream_stats`
    uint32_t rx_bytes;
    bool local_audio_stopped;
    bool peer_audio_stopped;
    tl_call_state prev_state;  ///< set only in the payload of a state change
};

/// The points at which a call can be recorded.
enum tl_call_capture_tap : uint32_t {
    TL_CALL_TAP_RECEIVED = 0,          ///< the peer's audio, decoded
    TL_CALL_TAP_CAPTURED = 1,          ///< the microphone, after echo processing
    TL_CALL_TAP_OUTGOING_ENCODED = 2,  ///< not supported
    TL_CALL_TAP_RAW_CAPTURED = 3,      ///< the microphone, as the device delivered it
};

/// A piece of a recording. The pieces of the "filled" events make a WAV file, whose header
/// overstates its length. "Finished" gives the client its buffer back, with the true header in it.
struct tl_call_capture_buf {
    uint8_t* data;
    uint32_t capacity;
    uint32_t count;
    tl_call_capture_tap tap;
    pj_time_val start;
    bool is_final_header;
    uint32_t client_value;
};
