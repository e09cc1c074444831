// The statistics of a call as a text for people to read.
#pragma once

#include <jni.h>

#include <span>

#include "media/rtcp.h"
#include "runtime/jni_util.h"

/// A table of the traffic while the call is active, and in every state the newest lines of the
/// action log. Asking supervises the call.
LocalRef<jstring> FormatStreamStatistics(JNIEnv* env);

/// One direction's row of that table, written to the front of `room`, which is left at its end.
void AppendTrafficRow(std::span<char>& room, const char* title,
                      const pjmedia_rtcp_stream_stat& stat, double seconds);
