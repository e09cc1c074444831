// The native methods of TalvorynLibLoader, with which the app checks what it has loaded.

#include <iterator>

#include "runtime/jni_util.h"
#include "runtime/log.h"

extern "C" JNIEXPORT void Java_com_talvoryn_util_TalvorynLibLoader_testLibraryUsable(
    JNIEnv* env, jobject, jbyteArray answer) {
    constexpr jbyte kAnswer[] = {31, 41, 59};

    tl_log_i_str_env(env, "native library usability testing in progress");
    if (env->ExceptionCheck()) return;
    if (answer) {
        env->SetByteArrayRegion(answer, 0, std::size(kAnswer), kAnswer);
    } else {
        throw_java(env, "java/lang/NullPointerException", "the array is null");
    }
    tl_log_i_str_env(env, "native library usability testing complete");
}

extern "C" JNIEXPORT jstring Java_com_talvoryn_util_TalvorynLibLoader_getJNICodeVersion(JNIEnv* env,
                                                                                        jobject) {
    return new_java_string(env, "2.12.16").release();
}
