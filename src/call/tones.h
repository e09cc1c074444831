// The tones that call control plays into the speaker itself, one at a time and each in a loop. A
// tone that fails is logged, and never ends the call. A stopped tone fades out; its port stays
// connected, and silent, until the next tone or the end of the call.
#pragma once

#include "call/call_record.h"

namespace tl_call {

/// The tone of the peer's country.
pj_status_t start_ringback(tl_call_record& call);
pj_status_t start_busy_tone(tl_call_record& call);
void stop_tones(tl_call_record& call);

// These two need the conf-mutex.
pj_status_t start_interruption_tone_locked(tl_call_record& call);
pj_status_t stop_interruption_tone_locked(tl_call_record& call);

}  // namespace tl_call
