// Starts the audio of a call, once it has both its keys and a path to the peer. All of this runs
// under the api-mutex.
#pragma once

#include "call/call_record.h"

namespace tl_call {

/// Stacks SRTP and the stream on the transport and wires them to the sound device. Success if the
/// stream runs already, PJ_EBUSY if another start is under way and will see it through. After a
/// failure, which the client hears of, it may be tried again.
pj_status_t start_stream(tl_call_record& call);

/// Makes the call active, now that its stream runs.
void on_media_active(tl_call_record& call);

/// Both of them, once the device's rate is known; until then, nothing.
void start_media(tl_call_record& call);

/// The directions of the stream that run: decoding only while the device plays what it decodes.
/// Nothing else takes frames out of the jitter buffer, which would fill up with the peer's audio
/// during a pause, and every word after it would come that much late. Pausing the decoder empties
/// the buffer instead, so that the peer is heard after the pause as soon as before it.
pjmedia_dir running_directions(const tl_call_record& call);

/// Pauses or resumes decoding as the device stream has stopped or started.
void follow_device(tl_call_record& call);

/// The two steps that undo a start. The first needs the conf-mutex.
void remove_stream_port_locked(tl_call_record& call);
void destroy_stream(tl_call_record& call);

}  // namespace tl_call
