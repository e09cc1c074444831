// Call control: runs one voice call at a time. The client gives commands, carries signaling records
// to and from the peer, and hears what happens through events.
//
// Threads. Any thread may call any function. A callback comes on the thread that caused it: the one
// inside a command, the transport's worker or, for a filled capture buffer, an audio thread.
//
// Calling back in. The client may use all of this from inside its callbacks. Getters always answer.
// A command is carried out at once, a hang-up too, or else refused with PJ_EBUSY:
//   - on an audio thread, and inside the crypto operations and the sampling-rate provider;
//   - while the call is being torn down, or another thread is waiting for the worker to stop;
//   - an accept or a received record, while the offer is still being made or taken in;
//   - when commands and callbacks are nested so deep that they must be running in circles.
//
// Locks, in the one order in which they are taken:
//   api-mutex        held by a command, and by the worker while it moves the call on
//   conf-mutex       the sound port, the conference bridge and its ports
//   stream-mutex     the media stream and the rate control
//   call-info-mutex  what the getters read
// A command's own callbacks come under the api-mutex. The other three are never held during a
// callback, and the worker holds none. A filled capture buffer comes under the sound port's and the
// bridge's own locks, which rank between the conf-mutex and the stream-mutex. Getters take only the
// last two, so they answer during a long command; the one exception is the restart of a silent
// audio device, which is a command of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "call/events.h"
#include "call/field_stats.h"
#include "framework/base/clock.h"
#include "framework/base/status.h"
#include "protocol/call_status.h"
#include "protocol/signaling.h"
#include "protocol/transport_kind.h"
#include "protocol/voip_params.h"

struct pjmedia_rtcp_stat;

// The engine.

/// Starts the engine, unless it runs already.
pj_status_t voip_init();

/// Stops the engine and its threads. The client ends the call first.
void voip_deinit();

/// Keeps a copy of the built-in clip: 16-bit samples, 1024 bytes at least. Starts the engine.
pj_status_t tl_call_load_sound_clip(std::span<const uint8_t> samples);

/// The keys to use when the peer sends one of an unusable length: 30 characters for SRTP and 16 for
/// the connectivity checks, the same on both ends. An empty text leaves that key unset, and so does
/// any other length, with PJ_EINVAL. Without the first such a call is refused; without the second
/// it runs by relay only.
pj_status_t tl_call_set_fallback_keys(std::string_view srtp_key, std::string_view p2p_key);

/// Whether the calls from now on look for a direct path to the peer.
void debug_set_p2p_transport_enabled(bool enabled);

/// Starts the engine.
pj_status_t tl_call_get_default_voip_params(tl_call_voip_params* params);

// The client. Null clears a callback; a change counts from the next use on. What a callback is
// given is valid until it returns.

using tl_call_event_cb = void (*)(tl_call_event event, void* user_data, const void* payload);
/// Returns the number of bytes taken, or a negative value when the record cannot be sent.
using tl_call_send_msg_cb = int (*)(std::span<const uint8_t> record, void* user_data);
/// The last thing that the transport's worker does.
using tl_call_thread_exit_cb = void (*)(void* user_data);
/// Lists the rates the device can record at, in ascending order. `count` comes in as the room.
using tl_call_sample_rates_cb = pj_status_t (*)(int32_t* rates, int* count);

/// Diffie-Hellman and random bytes. 0 is success. A `length` comes in as the room, and must go out
/// as TL_CALL_DH_VALUE_LEN.
struct tl_call_crypto_ops {
    int (*gen_public_key)(uint8_t* public_value, int* length, void** context, void* user_data);
    int (*derive_shared_key)(const uint8_t* peer_value, int peer_length, void* context,
                             uint8_t* secret, int* length, void* user_data);
    void (*free_context)(void* context);
    int (*random_bytes)(uint8_t* buffer, int length, void* user_data);
    void* user_data;
};

void tl_call_set_event_callback(tl_call_event_cb callback, void* user_data);
void tl_call_set_signaling_callback(tl_call_send_msg_cb callback, void* user_data);
void tl_call_set_thread_exit_callback(tl_call_thread_exit_cb callback, void* user_data);
void tl_call_set_sample_rates_callback(tl_call_sample_rates_cb callback);

/// All four operations or none, else PJ_EINVAL. Starting the engine clears them.
pj_status_t tl_call_set_crypto_ops(const tl_call_crypto_ops* ops);

// Commands.

/// Places a call. The peer id has at most 63 characters; the call id is cut to 32.
pj_status_t tl_call_start(std::string_view peer_jid, std::string_view call_id);

/// Takes a record that came from the peer or the server.
pj_status_t tl_call_handle_incoming_signaling_msg(std::span<const uint8_t> record);

pj_status_t tl_call_accept();
pj_status_t tl_call_reject();

/// Hangs up. When the Terminate cannot be sent the call stays, and the result is negative.
pj_status_t tl_call_end(bool tell_peer);

enum tl_call_network_medium : int32_t {
    TL_CALL_NETWORK_CELLULAR = 1,
    TL_CALL_NETWORK_WIFI = 2,
    TL_CALL_NETWORK_NONE = 3,
};

/// For the field statistics only.
pj_status_t tl_call_set_network_medium(tl_call_network_medium medium);

/// Finds new paths to the peer, from the address that the device has now.
pj_status_t tl_call_notify_network_change();

enum tl_call_audio_route : int32_t {
    TL_CALL_ROUTE_DEFAULT = 0,
    TL_CALL_ROUTE_LOUDSPEAKER = 1,
    TL_CALL_ROUTE_EARPIECE = 2,
    TL_CALL_ROUTE_BLUETOOTH = 3,
};

pj_status_t set_audio_output(tl_call_audio_route route);
pj_status_t tl_call_set_mute(bool mute);

/// Lets go of the microphone and the speaker, and takes them again.
pj_status_t tl_call_stop_audio_stream();
pj_status_t tl_call_start_audio_stream();

/// Notes that the peer has done so: its silence is then no fault.
pj_status_t tl_call_mark_peer_aud_stream_stopped(bool stopped);

/// The tap is recording already. This code has no text.
inline constexpr pj_status_t TL_CALL_ETAPBUSY = TL_CALL_ERRNO_START + 17;

/// Records an active call into a buffer of 44 bytes or more. After a start that succeeded, the
/// buffer is the engine's until the tap's TL_CALL_EVENT_CAPTURE_FINISHED: a start from inside the
/// events of a stop that has yet to finish that buffer is refused with PJ_EBUSY.
pj_status_t tl_call_start_capture(std::span<uint8_t> buffer, tl_call_capture_tap tap,
                                  uint32_t client_value);
pj_status_t tl_call_stop_capture(tl_call_capture_tap tap);

// Getters. Those with a status give TL_CALL_ENOTACTIVE when there is no call to ask about.

tl_call_state tl_call_get_state();
pj_status_t tl_call_get_call_id(tl_call_id* call_id);
pj_status_t tl_call_get_peer_jid(std::span<char> buffer);  ///< terminated, and cut to fit
pj_status_t tl_call_get_call_info(tl_call_info* info);

/// 0 on the calling side, 1 on the called side, or TL_CALL_ENOTACTIVE.
int tl_call_get_caller_status();

/// The wall-clock time at which the call became active.
pj_status_t tl_call_get_active_time(pj_time_val* since);

/// Milliseconds since the call was placed or its offer arrived; 0 without a call.
int32_t tl_call_get_elapsed_time();

/// Where media last went to and came from, as "address:port" in a buffer of 32 bytes or more.
pj_status_t tl_call_get_remote_media_dest(std::span<char> buffer, tl_call_transport_kind* kind);
pj_status_t tl_call_get_remote_media_src(std::span<char> buffer, tl_call_transport_kind* kind);

/// The statistics of an active call. This is also what supervises it: the timeout events and the
/// restart of a silent audio device come only from here, so the client calls it regularly.
pj_status_t tl_call_update_stream_stats(pjmedia_rtcp_stat* stat);

/// Supervises the call too. The last chance to ask is TL_CALL_EVENT_CALL_ENDING.
pj_status_t tl_call_get_field_stats(tl_call_field_stats* stats);

inline constexpr size_t TL_CALL_ACTION_LOG_LINE_SIZE = 80;

/// Writes the newest lines of the action log, oldest first, as a terminated text, and returns how
/// many. It takes no more lines than the buffer is sure to hold.
int tl_call_dump_action_log(std::span<char> buffer, int wanted_lines);
