#pragma once

#include <jni.h>

#include "call/field_stats.h"
#include "runtime/jni_util.h"

/// A new Events.Call, in which whatever the call does not have stays null. Null, and logged or with
/// an exception pending, when it cannot be made.
LocalRef<> CallFieldStatsToJava(JNIEnv* env, const tl_call_field_stats& stats);
