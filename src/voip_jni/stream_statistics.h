// The statistics of a call as a text for people to read.
#pragma once

#include <jni.h>

#include <array>
#include <span>

#include "call/tl_call.h"
#include "media/rtcp.h"
#include "runtime/jni_util.h"

/// A table of the traffic while the call is active, and in every state the newest lines of the
/// action log. Asking supervises the call.
LocalRef<jstring> FormatStreamStatistics(JNIEnv* env);

/// The way that media takes in one direction.
struct MediaPath {
    std::array<char, 32> address{};  ///< "none" when there is none
    tl_call_transport_kind kind = TL_CALL_TRANSPORT_NONE;
};

/// The table of the traffic over `seconds`, written to the front of `room`, which is left at its
/// end; jitter and RTT in ms.
void AppendTrafficTable(std::span<char>& room, const pjmedia_rtcp_stat& stat, double seconds,
                        const MediaPath& to, const MediaPath& from);

/// One direction's row of that table, written in the same way.
void AppendTrafficRow(std::span<char>& room, const char* title,
                      const pjmedia_rtcp_stream_stat& stat, double seconds);
