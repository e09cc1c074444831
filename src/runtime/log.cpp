#include "runtime/log.h"

#include <cstdio>
#include <mutex>

#include "platform/android_log.h"
#include "runtime/jni_env.h"
#include "runtime/jni_util.h"
#include "runtime/log_registration.h"

namespace {

constexpr size_t kMessageCapacity = 4096;
constexpr jint kLocalFrameCapacity = 16;

constinit JavaVM* registered_vm = nullptr;
constinit jclass log_class = nullptr;
constinit std::once_flag attach_key_created;

int android_priority(const char* level) {
    switch (level[0]) {
        case 'a': return ANDROID_LOG_FATAL;
        case 'e': return ANDROID_LOG_ERROR;
        case 'w': return ANDROID_LOG_WARN;
        case 'i': return ANDROID_LOG_INFO;
        case 'd': return ANDROID_LOG_DEBUG;
        case 'v': return ANDROID_LOG_VERBOSE;
        default: return ANDROID_LOG_DEFAULT;
    }
}

void emit_to_java(JNIEnv* env, jstring message, const char* level) {
    jmethodID method = find_static_method(env, log_class, level, "(Ljava/lang/String;)V");
    if (!method) {
        __android_log_print(
            ANDROID_LOG_ERROR, kAndroidLogTag,
            "Unable to find method %s(Ljava/lang/String;)V in com/talvoryn/util/Log", level);
        return;
    }
    env->CallStaticVoidMethod(log_class, method, message);
}

void emit_to_android(JNIEnv* env, jstring message, const char* level) {
    const StringChars text(env, message);
    if (!text) {
        __android_log_write(
            ANDROID_LOG_ERROR, kAndroidLogTag,
            "Unable to get c-style string sequence from java message for fallback logging");
        return;
    }
    __android_log_write(android_priority(level), kAndroidLogTag, text.c_str());
}

void tl_log_emit(JNIEnv* env, jstring message, const char* level) {
    if (log_class) {
        emit_to_java(env, message, level);
    } else {
        emit_to_android(env, message, level);
    }
}

// Runs `emit` in a local frame of its own, with the caller's pending exception set aside. What
// `emit` throws stays pending only when the caller had none.
void in_envelope(JNIEnv* env, auto emit) {
    const LocalFrame frame(env, kLocalFrameCapacity);
    if (!frame) {
        __android_log_write(ANDROID_LOG_ERROR, kAndroidLogTag, "Error pushing local frame");
        return;
    }
    jthrowable pending = env->ExceptionOccurred();
    if (pending) env->ExceptionClear();

    emit();

    const bool threw = env->ExceptionCheck();
    if (pending) {
        if (threw) env->ExceptionClear();
        env->Throw(pending);
    }
}

}  // namespace

void tl_log_register(JavaVM* vm) {
    registered_vm = vm;
    JNIEnv* env = GetJniEnvNoAttach(vm);
    if (!env) {
        std::fputs("Missing JNIEnv for tl_log_register\n", stderr);
        return;
    }
    std::call_once(attach_key_created, CreateThreadAttachKey);

    const auto found = find_class(env, "com/talvoryn/util/Log");
    if (!found) {
        std::fputs("Unable to find class com/talvoryn/util/Log\n", stderr);
        return;
    }
    log_class = static_cast<jclass>(env->NewGlobalRef(found.get()));
    if (!log_class) {
        clear_exception(env);
        std::fputs("Unable to create global reference to class com/talvoryn/util/Log\n", stderr);
    }
}

void tl_log_unregister(JavaVM*) {
    JNIEnv* env = GetJniEnvNoAttach(registered_vm);
    if (!env) {
        std::fputs("Missing JNIEnv for tl_log_unregister\n", stderr);
        return;
    }
    if (log_class) env->DeleteGlobalRef(log_class);
    log_class = nullptr;
    registered_vm = nullptr;
}

JavaVM* tl_log_registered_vm() {
    return registered_vm;
}

void tl_log_emit_cstring(JNIEnv* env, const char* text, const char* level) {
    in_envelope(env, [&] {
        if (const auto message = new_java_string(env, text)) tl_log_emit(env, message.get(), level);
    });
}

void tl_log_emit_jstring(JNIEnv* env, jstring message, const char* level) {
    in_envelope(env, [&] { tl_log_emit(env, message, level); });
}

void tl_log_vformat_env(JNIEnv* env, const char* format, const char* level, va_list args) {
    char text[kMessageCapacity];
    std::vsnprintf(text, sizeof text, format, args);
    tl_log_emit_cstring(env, text, level);
}

void tl_log_cstring(const char* text, const char* level) {
    if (JNIEnv* env = EnsureCurrentThreadAttached()) {
        tl_log_emit_cstring(env, text, level);
    } else {
        __android_log_write(android_priority(level), kAndroidLogTag, text);
    }
}

void tl_log_jstring(jstring message, const char* level) {
    if (JNIEnv* env = EnsureCurrentThreadAttached()) tl_log_emit_jstring(env, message, level);
}

void tl_log_vformat(const char* format, const char* level, va_list args) {
    if (JNIEnv* env = EnsureCurrentThreadAttached()) {
        tl_log_vformat_env(env, format, level, args);
    } else {
        __android_log_vprint(android_priority(level), kAndroidLogTag, format, args);
    }
}

void pj_log_write(int level, const char* text, int) {
    switch (level) {
        case 0:
        case 1: return tl_log_e_str(text);
        case 2: return tl_log_w_str(text);
        case 3:
        case 4: return tl_log_i_str(text);
        default: return tl_log_d_str(text);
    }
}
