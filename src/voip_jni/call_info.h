#pragma once

#include <jni.h>

#include "call/events.h"
#include "runtime/jni_util.h"

/// A new Voip.CallInfo. Null, and logged or with an exception pending, when it cannot be made.
LocalRef<> CallInfoToJava(JNIEnv* env, const tl_call_info& info);
