// Lets a program without a JVM run the library's audio on the stand-in OpenSL ES.
#pragma once

#include "runtime/jni_env.h"

namespace test {

/// Hands the runtime a JVM that can do nothing but tell this SDK level. It counts once per process,
/// and must be 9 or more for audio to work.
inline void pretend_sdk_level(int level) {
    static int answer;
    static _jclass version_class;
    static JNINativeInterface_ functions{};
    static JNIEnv env{&functions};
    static JNIInvokeInterface_ invocations{};
    static JavaVM vm{&invocations};

    answer = level;
    functions.FindClass = [](JNIEnv*, const char*) { return &version_class; };
    functions.GetStaticFieldID = [](JNIEnv*, jclass, const char*, const char*) {
        return reinterpret_cast<jfieldID>(&answer);
    };
    functions.GetStaticIntField = [](JNIEnv*, jclass, jfieldID) { return answer; };
    functions.ExceptionCheck = [](JNIEnv*) -> jboolean { return JNI_FALSE; };
    functions.DeleteLocalRef = [](JNIEnv*, jobject) {};
    invocations.GetEnv = [](JavaVM*, void** out, jint) {
        *out = &env;
        return JNI_OK;
    };
    SetJavaVm(&vm);
}

}  // namespace test
