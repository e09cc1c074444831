// The echo back-end "WebRTC audio processing": an echo canceller (AEC, AECM or none), gain control,
// noise suppression and a high-pass filter, each as the option bits ask.
//
// A frame is processed in its whole blocks of 10 ms. Each block passes our high-pass filter and
// then the library, whose order is fixed: gain analysis, AEC, noise suppression, AECM, gain.
//
// Here the tail is no length, but the cancellers' hint of how far the echo lags behind the played
// frame that they are given, which the front end has already held back by the echo latency. The AEC
// trusts it: at 16 kHz it removes an echo that comes from latency + tail to about 50 ms later, and
// little of any other. The AECM finds a later echo by itself.
#pragma once

#include "framework/media/echo_backend.h"

extern const ec_operations echo_webrtc_op;
