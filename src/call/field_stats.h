// The figures about a call that the app reports from the field.
#pragma once

#include <array>
#include <cstdint>

enum tl_call_side : int32_t { TL_CALL_SIDE_CALLER = 1, TL_CALL_SIDE_CALLEE = 2 };

enum tl_call_result : int32_t {
    TL_CALL_RESULT_CONNECTED = 1,
    TL_CALL_RESULT_REJECTED_BY_USER = 2,
    TL_CALL_RESULT_REJECTED_BY_SERVER = 3,
    TL_CALL_RESULT_MISSED = 4,
    TL_CALL_RESULT_PEER_BUSY = 5,
    TL_CALL_RESULT_SETUP_ERROR = 6,
    TL_CALL_RESULT_SERVER_NACK = 7,
    // How far a call got that has no outcome yet.
    TL_CALL_RESULT_STARTED = 8,
    TL_CALL_RESULT_OFFER_ACKNOWLEDGED = 9,
    TL_CALL_RESULT_ACCEPTED = 10,
};

enum tl_call_term_reason : int32_t { TL_CALL_TERM_BY_USER = 1, TL_CALL_TERM_BY_TIMEOUT = 2 };

enum tl_call_setup_error : int32_t {
    TL_CALL_SETUP_NO_ERROR = 1,
    TL_CALL_SETUP_ACCEPT_FAILED = 2,
    TL_CALL_SETUP_MEDIA_STREAM_ERROR = 3,
    TL_CALL_SETUP_MEDIA_STREAM_START_ERROR = 4,
    TL_CALL_SETUP_AUDIO_INIT_ERROR = 5,
    TL_CALL_SETUP_HANDLE_OFFER_FAILED = 6,
    TL_CALL_SETUP_HANDLE_ACCEPT_FAILED = 7,
    TL_CALL_SETUP_SOUND_PORT_CREATE_FAILED = 8,
    TL_CALL_SETUP_P2P_TRANSPORT_CREATE_FAILED = 9,
    TL_CALL_SETUP_P2P_TRANSPORT_MEDIA_CREATE_FAILED = 10,
    TL_CALL_SETUP_INCOMPATIBLE_SRTP_KEY_EXCHANGE = 11,
    TL_CALL_SETUP_SRTP_KEY_GENERATION_ERROR = 12,
    TL_CALL_SETUP_UNSUPPORTED_AUDIO_CAPS = 13,
    TL_CALL_SETUP_P2P_TRANSPORT_START_FAILED = 14,
    TL_CALL_SETUP_RELAY_BINDS_FAILED = 15,
    TL_CALL_SETUP_NO_SAMPLING_RATE = 16,
};

/// A figure that the call does not have is NaN; those of the media are there only for a call that
/// is connected. Times are in ms and bitrates in bit/s. Read the two texts with `text_of`.
struct tl_call_field_stats {
    double side;         ///< `tl_call_side`
    double result;       ///< `tl_call_result`
    double setup_error;  ///< `tl_call_setup_error`
    double nack_code;
    double term_reason;  ///< `tl_call_term_reason`
    double transport;    ///< 1 direct, 2 by relay, 4 one of each
    double network;      ///< `tl_call_network_medium`
    double transition_count;
    double relay_bind_status;  ///< 2 when a relay is bound, else 1
    double relay_create_ms;
    double agc_mode;  ///< these three: 1 off, 2 software, 3 platform
    double aec_mode;
    double ns_mode;
    double call_ms;
    double setup_ms;
    double ringing_ms;
    double offer_receipt_delay_ms;
    double min_rtt, max_rtt, avg_rtt;
    double tx_loss_pct;
    double tx_avg_bitrate;
    double tx_min_jitter, tx_max_jitter, tx_avg_jitter;
    double tx_min_loss_period, tx_max_loss_period, tx_avg_loss_period;
    double rx_loss_pct;
    double rx_avg_bitrate;
    double rx_min_jitter, rx_max_jitter, rx_avg_jitter;
    double rx_min_loss_period, rx_max_loss_period, rx_avg_loss_period;
    double api_start_ms, api_end_ms, api_accept_ms, api_reject_ms;
    double snd_port_ms;
    double avg_encode_time;
    double avg_target_bitrate;
    double tx_bytes;
    double enc_comp_stepdowns;
    std::array<char, 32> abtest;
    double jb_avg_delay, jb_min_delay, jb_max_delay;
    double jb_empties;
    double jb_discards;
    std::array<char, 32> relay_server;
    double rcminrtt, rcmaxrtt;
};
static_assert(sizeof(tl_call_field_stats) == 480);
