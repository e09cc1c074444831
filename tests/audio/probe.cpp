// The native side of Device.java: a library with its own copy of audio/, and one stream of its
// device. The stream plays a rising count and keeps what it captures.

#include <atomic>
#include <mutex>
#include <vector>

#include "audio/audio_manager.h"
#include "audio/tl_audio_dev.h"
#include "framework/media/audio_device.h"
#include "runtime/log.h"

// JNI_OnLoad hands the JavaVM to the audio code and makes the factory that create needs, so
// loading comes first. Java then calls create, start, stop and destroy on the one global stream.
// The device calls back through on_capture and on_play, and captured copies out, under the same
// mutex, what on_capture has appended.
#define DEVICE(type, name) extern "C" JNIEXPORT type Java_com_talvoryn_test_Device_##name

namespace {

pjmedia_aud_dev_factory* factory;
pjmedia_aud_stream* stream;
std::atomic<bool> throwing;
std::mutex mutex;
std::vector<int16_t> captured;

void call_the_app() {
    // The exception stays pending in the JNI environment when the callback returns, and the
    // callback still reports PJ_SUCCESS.
    if (throwing) throw_java(CurrentJniEnv(), "java/lang/RuntimeException", "the app threw");
}

pj_status_t on_capture(void*, pjmedia_frame* frame) {
    const std::lock_guard lock(mutex);
    captured.insert(captured.end(), frame->samples().begin(), frame->samples().end());
    call_the_app();
    return PJ_SUCCESS;
}

pj_status_t on_play(void*, pjmedia_frame* frame) {
    auto count = static_cast<int16_t>(frame->timestamp);
    // Counting up before the store makes a frame at timestamp 160 begin with 161. Past 32767 the
    // count wraps to -32768.
    for (int16_t& sample : frame->samples()) sample = ++count;
    call_the_app();
    return PJ_SUCCESS;
}

}  // namespace

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
    tl_log_register(vm);
    SetJavaVm(vm);
    SetAudioRecordJavaVm(vm);
    SetAudioTrackJavaVm(vm);
    factory = tl_audio_dev_factory(nullptr);
    return JNI_VERSION_1_6;
}

DEVICE(void, configure)(JNIEnv*, jclass, jint preference, jboolean aec, jboolean agc, jboolean ns) {
    tl_audio::AudioManager::set_debug_audio_engine_preference(preference);
    tl_audio::s_aec_enabled = aec;
    tl_audio::s_agc_enabled = agc;
    tl_audio::s_ns_enabled = ns;
}

DEVICE(void, leaveExceptionsInCallbacks)(JNIEnv*, jclass) {
    throwing = true;
}

DEVICE(jint, create)(JNIEnv*, jclass) {
    captured.clear();
    throwing = false;
    pjmedia_aud_param param;
    factory->op->default_param(factory, 0, &param);
    return factory->op->create_stream(factory, &param, on_capture, on_play, nullptr, &stream);
}

DEVICE(jint, start)(JNIEnv*, jclass) {
    return pjmedia_aud_stream_start(stream);
}

DEVICE(jint, stop)(JNIEnv*, jclass) {
    return pjmedia_aud_stream_stop(stream);
}

DEVICE(void, destroy)(JNIEnv*, jclass) {
    // Clears the global before the stream goes, so a second destroy finds null and does nothing.
    if (stream) pjmedia_aud_stream_destroy(std::exchange(stream, nullptr));
}

DEVICE(jshortArray, captured)(JNIEnv* env, jclass) {
    const std::lock_guard lock(mutex);
    const auto size = static_cast<jsize>(captured.size());
    jshortArray array = env->NewShortArray(size);
    // With nothing captured, data() may be null, so the empty array goes back untouched.
    if (size > 0) env->SetShortArrayRegion(array, 0, size, captured.data());
    return array;
}
