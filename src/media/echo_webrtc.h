// The echo back-end "WebRTC audio processing": an echo canceller (AEC, AECM or none), gain control,
// noise suppression and a high-pass filter, each as the option bits ask.
//
// A frame is processed in its whole blocks of 10 ms. Each block passes our high-pass filter and
// then the library, whose order is fixed: gain analysis, AEC, noise suppression, AECM, gain. The
// tail is the cancellers' hint of how far the echo lags behind the played frame that they are
// given.
#pragma once

#include "framework/media/echo_backend.h"

extern const ec_operations echo_webrtc_op;
