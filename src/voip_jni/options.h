// The app's VoipOptions, as a voip parameters record.
#pragma once

#include <jni.h>

#include "protocol/voip_params.h"

/// Writes every option that is not null over a record of defaults. With `apply_defaults`, echo
/// settings that are not given get the bridge's own, which turn the echo canceller on.
///
/// It also settles, for the whole process, which of the platform's audio effects are wanted, and
/// lets each one that the device has take the place of its software counterpart.
///
/// The first failure is logged and ends the conversion. When the app's classes lack a member, the
/// error that JNI raises for it is left pending.
bool ConvertVoipOptions(JNIEnv* env, jobject options, bool apply_defaults,
                        tl_call_voip_params& params);
