// The statistics of a call as a text for people to read.
#pragma once

#include <jni.h>

#include "runtime/jni_util.h"

/// A table of the traffic while the call is active, and in every state the newest lines of the
/// action log. Asking supervises the call.
LocalRef<jstring> FormatStreamStatistics(JNIEnv* env);
