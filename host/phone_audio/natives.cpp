// The native methods of com.talvoryn.host.PhoneAudio.

#include <jni.h>

#include <exception>
#include <limits>

#include "host/phone_audio/phone_audio.h"

// Lets Java drive the phone's microphone, speaker and forced calls through static native methods.
// Each turns its Java arguments into C++ ones, makes one call into the phone namespace and turns
// the result back, keeping no state here. An absent time or result crosses as kNone, and a WAV
// file that cannot be used crosses as an IOException.
#define NATIVE(type, name) extern "C" JNIEXPORT type Java_com_talvoryn_host_PhoneAudio_##name

namespace {

using std::chrono::nanoseconds;

// What Java gets for a time that has not come, and for a call that is not forced.
constexpr jlong kNone = std::numeric_limits<jlong>::min();

// Copies the text, because the JVM's characters must be released before returning. When they
// cannot be had, the result is an empty string.
std::string text_of(JNIEnv* env, jstring string) {
    const char* chars = env->GetStringUTFChars(string, nullptr);
    std::string text = chars ? chars : "";
    if (chars) env->ReleaseStringUTFChars(string, chars);
    return text;
}

jlong nanos_of(std::optional<phone::Clock::time_point> time) {
    return time ? nanoseconds(time->time_since_epoch()).count() : kNone;
}

phone::Position position_of(jlong run_start, jint rate, jlong sample) {
    return {phone::Clock::time_point(nanoseconds(run_start)), rate, sample};
}

// A C++ exception must not unwind into the JVM. ThrowNew only leaves the Java exception pending
// until the native method returns, so the work has to be the last thing a method does.
void with_io_exception(JNIEnv* env, auto work) {
    try {
        work();
    } catch (const std::exception& error) {
        env->ThrowNew(env->FindClass("java/io/IOException"), error.what());
    }
}

}  // namespace

NATIVE(void, reset)(JNIEnv*, jclass) {
    phone::reset();
}

NATIVE(void, setMicrophone)(JNIEnv* env, jclass, jstring wav, jboolean repeat) {
    with_io_exception(env, [&] { phone::play_into_microphone(text_of(env, wav), repeat); });
}

NATIVE(jlong, microphoneStartNanos)(JNIEnv*, jclass) {
    return nanos_of(phone::microphone_start());
}

NATIVE(jdouble, microphoneSeconds)(JNIEnv*, jclass) {
    return phone::microphone_progress().count();
}

NATIVE(void, setSpeaker)(JNIEnv* env, jclass, jstring wav, jint rate) {
    with_io_exception(env, [&] { phone::record_speaker(text_of(env, wav), rate); });
}

NATIVE(void, finishSpeaker)(JNIEnv* env, jclass) {
    with_io_exception(env, phone::finish_speaker);
}

NATIVE(jlong, speakerStartNanos)(JNIEnv*, jclass) {
    return nanos_of(phone::speaker_start());
}

NATIVE(jdouble, speakerSeconds)(JNIEnv*, jclass) {
    return phone::speaker_progress().count();
}

NATIVE(jdouble, speakerLatenessSeconds)(JNIEnv*, jclass) {
    return phone::speaker_lateness().count();
}

NATIVE(void, force)(JNIEnv* env, jclass, jstring call, jint result) {
    phone::force(text_of(env, call), result);
}

NATIVE(void, unforce)(JNIEnv* env, jclass, jstring call) {
    phone::force(text_of(env, call), std::nullopt);
}

NATIVE(jstring, callLines)(JNIEnv* env, jclass) {
    std::string lines;
    for (const std::string& call : phone::calls()) lines += call + "\n";
    return env->NewStringUTF(lines.c_str());
}

NATIVE(jlong, forcedResult)(JNIEnv* env, jclass, jstring call) {
    const std::optional<int> result = phone::forced(text_of(env, call));
    // Every int widens to a jlong far above kNone, so a forced result, even a negative one, cannot
    // be taken for none.
    return result ? *result : kNone;
}

NATIVE(void, addCall)(JNIEnv* env, jclass, jstring call, jstring details) {
    phone::note(text_of(env, call), text_of(env, details));
}

NATIVE(void, capture)
(JNIEnv* env, jclass, jlong run_start, jint rate, jlong sample, jshortArray array, jint offset,
 jint count) {
    // The span begins at the offset, but the release below needs the pointer exactly as it was
    // handed out here.
    jshort* samples = env->GetShortArrayElements(array, nullptr);
    if (!samples) return;
    phone::capture(position_of(run_start, rate, sample), std::span(samples + offset, count));
    // Mode 0 writes the captured samples back to the Java array if the JVM gave out a copy, and
    // frees that copy.
    env->ReleaseShortArrayElements(array, samples, 0);
}

NATIVE(void, play)
(JNIEnv* env, jclass, jlong run_start, jint rate, jlong sample, jshortArray array, jint offset,
 jint count) {
    jshort* samples = env->GetShortArrayElements(array, nullptr);
    if (!samples) return;
    phone::play(position_of(run_start, rate, sample), std::span(samples + offset, count));
    // Playing only reads the samples, so JNI_ABORT frees a copy without writing it back.
    env->ReleaseShortArrayElements(array, samples, JNI_ABORT);
}
