// The native methods that record a call. A tap that has started owns its buffer, until the event
// dispatcher gets it back with the tap's last event.

#include <memory>
#include <new>
#include <tuple>

#include "call/tl_call.h"
#include "runtime/log.h"
#include "voip_jni/refs.h"

namespace {

constexpr int kCaptureBufferBytes = 64000;

struct Tap {
    tl_call_capture_tap tap;
    const char* start_error;
    const char* stop_error;
};

constexpr std::array<Tap, 3> kTaps{{
    {TL_CALL_TAP_RECEIVED, "failed to start incoming call capture",
     "failed to stop incoming call capture"},
    {TL_CALL_TAP_CAPTURED, "failed to start outgoing call capture with processed audio",
     "failed to stop outgoing call capture"},
    {TL_CALL_TAP_RAW_CAPTURED, "failed to start outgoing call capture with raw audio",
     "failed to stop outgoing call capture"},
}};

using CaptureBuffer = std::unique_ptr<uint8_t[]>;

bool start_tap(JNIEnv* env, const Tap& tap, CaptureBuffer buffer) {
    const pj_status_t status =
        tl_call_start_capture({buffer.get(), kCaptureBufferBytes}, tap.tap, 0);
    if (status != PJ_SUCCESS) {
        tl_log_e_env(env, "%s: %d", tap.start_error, status);
        return false;
    }
    std::ignore = buffer.release();
    return true;
}

bool start_recording(JNIEnv* env, jobjectArray recording_infos) {
    tl_log_i_env(env, "capture buffer size %d", kCaptureBufferBytes);
    std::array<CaptureBuffer, kTaps.size()> buffers;
    for (CaptureBuffer& buffer : buffers) {
        buffer.reset(new (std::nothrow) uint8_t[kCaptureBufferBytes]);
        if (buffer) continue;
        tl_log_e_str_env(env, "unable to allocate sufficient memory for call recording");
        throw_java(env, "java/lang/OutOfMemoryError",
                   "Insufficient memory available to record call");
        return false;
    }
    if (!voip_refs.recordingInfos.set(env, recording_infos)) voip_refs.recordingInfos.reset(env);

    bool all_started = true;
    for (size_t i = 0; i < kTaps.size(); ++i) {
        all_started &= start_tap(env, kTaps[i], std::move(buffers[i]));
    }
    return all_started;
}

bool stop_recording(JNIEnv* env) {
    bool all_stopped = true;
    bool one_goes_on = false;
    for (const Tap& tap : kTaps) {
        const pj_status_t status = tl_call_stop_capture(tap.tap);
        if (status != PJ_SUCCESS) tl_log_e_env(env, "%s: %d", tap.stop_error, status);
        all_stopped &= status == PJ_SUCCESS;
        // Without a call no tap runs. Any other refusal, as from inside an event, leaves it
        // running.
        one_goes_on |= status != PJ_SUCCESS && status != TL_CALL_ENOTACTIVE;
    }
    // Only now: the taps' last events still pass it to the app, and a running tap's events too.
    if (!one_goes_on) voip_refs.recordingInfos.reset(env);
    return all_stopped;
}

}  // namespace

extern "C" {

JNIEXPORT jboolean Java_com_talvoryn_Voip_startCallRecording(JNIEnv* env, jclass,
                                                             jobjectArray recording_infos) {
    return with_java_exceptions(env, [=] { return start_recording(env, recording_infos); });
}

JNIEXPORT jboolean Java_com_talvoryn_Voip_stopCallRecording(JNIEnv* env, jclass) {
    return with_java_exceptions(env, [=] { return stop_recording(env); });
}

}  // extern "C"
