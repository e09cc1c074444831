// The local end of a call's audio: its clock rate, the conference bridge and the sound port. All of
// this runs under the api-mutex.
#pragma once

#include "call/call_record.h"

namespace tl_call {

/// Chooses the highest rate that the call allows and the device can record at.
pj_status_t init_device_sample_rate(tl_call_record& call);

/// What the sound port's software is to do about echo, gain and noise at that clock rate.
uint64_t echo_options_for(const tl_call_voip_params& params, unsigned clock_rate);

/// Makes the bridge and the sound port and joins them, unless the call has a bridge already. A
/// failure leaves neither.
pj_status_t create_sound_port(tl_call_record& call);

/// Destroys whichever of the two exists. Needs the conf-mutex too.
void destroy_sound_port_locked(tl_call_record& call);

/// Null without a sound port.
pjmedia_aud_stream* device_stream_of(const tl_call_record& call);

}  // namespace tl_call
