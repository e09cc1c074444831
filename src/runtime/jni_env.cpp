#include "runtime/jni_env.h"

#include <pthread.h>

#include <optional>
#include <stdexcept>

#include "platform/android_log.h"
#include "runtime/jni_util.h"
#include "runtime/log.h"
#include "runtime/log_registration.h"

namespace {

constinit JavaVM* stored_vm = nullptr;

// A thread's value is the environment it got by being attached here.
constinit std::optional<pthread_key_t> attach_key;

// Attaching cannot report through the logging bridge, which itself attaches.
void report(int priority, const char* text) {
    __android_log_write(priority, kAndroidLogTag, text);
}

jint get_env(JavaVM* vm, JNIEnv** env) {
    return vm->GetEnv(reinterpret_cast<void**>(env), JNI_VERSION_1_6);
}

JNIEnv* attach_until_exit(JavaVM* vm) {
    JNIEnv* env = nullptr;
    if (attach_current_thread(vm, &env) != JNI_OK) {
        report(ANDROID_LOG_ERROR, "error attach current thread to JVM");
        return nullptr;
    }
    report(ANDROID_LOG_INFO, "EnsureThreadAttached: attached current thread to JVM");
    if (!attach_key || pthread_setspecific(*attach_key, env) != 0) {
        report(ANDROID_LOG_ERROR, "error setting up pthread destructor");
    }
    return env;
}

int read_sdk_version() {
    JNIEnv* env = GetJniEnvNoAttach(stored_vm);
    if (!env) return 0;
    const auto version = find_class(env, "android/os/Build$VERSION");
    jfieldID field = find_static_field(env, version.get(), "SDK_INT", "I");
    return field ? env->GetStaticIntField(version.get(), field) : 0;
}

}  // namespace

int SetJavaVm(JavaVM* vm) {
    stored_vm = vm;
    return GetSdkVersion();
}

void ClearJavaVm(JavaVM*) {
    stored_vm = nullptr;
}

JNIEnv* GetJniEnv() {
    JNIEnv* env = nullptr;
    const jint status = stored_vm ? get_env(stored_vm, &env) : JNI_ERR;
    if (status != JNI_OK) {
        tl_log_e("error retrieving JNIEnv: %d", status);
        throw std::runtime_error("error retrieving JNIEnv");
    }
    if (!env) {
        tl_log_e_str("env is nullptr");
        throw std::runtime_error("env is nullptr");
    }
    return env;
}

int GetSdkVersion() {
    static const int level = read_sdk_version();
    return level;
}

JNIEnv* EnsureThreadAttached(JavaVM* vm) {
    if (!vm) return nullptr;
    JNIEnv* env = nullptr;
    switch (get_env(vm, &env)) {
        case JNI_OK: return env;
        case JNI_EDETACHED: return attach_until_exit(vm);
        default: report(ANDROID_LOG_ERROR, "error fetching JNI environment"); return nullptr;
    }
}

JNIEnv* EnsureCurrentThreadAttached() {
    return EnsureThreadAttached(tl_log_registered_vm());
}

JNIEnv* GetJniEnvNoAttach(JavaVM* vm) {
    if (!vm) return nullptr;
    JNIEnv* env = nullptr;
    switch (get_env(vm, &env)) {
        case JNI_OK: return env;
        case JNI_EDETACHED: return nullptr;
        default: report(ANDROID_LOG_ERROR, "failed to retrieve JNI environment"); return nullptr;
    }
}

void CreateThreadAttachKey() {
    pthread_key_t key;
    if (pthread_key_create(&key, DetachThreadOnExit) != 0) {
        report(ANDROID_LOG_ERROR, "error creating pthread thread attach key");
        return;
    }
    attach_key = key;
}

void DetachThreadOnExit(void* value) {
    auto* env = static_cast<JNIEnv*>(value);
    // Nobody is left to catch what the app's logger may have thrown on this thread.
    clear_exception(env);

    JavaVM* vm = nullptr;
    if (env->GetJavaVM(&vm) != JNI_OK) {
        report(ANDROID_LOG_ERROR, "error retrieving JavaVM during DetachTreadOnExit");
    } else if (vm->DetachCurrentThread() != JNI_OK) {
        report(ANDROID_LOG_ERROR, "error detaching current thread during DetachTreadOnExit");
    } else {
        report(ANDROID_LOG_INFO, "DetachThreadOnExit: detached current thread from JVM");
    }
}

void DetachThreadNow() {
    if (!attach_key) return;
    void* env = pthread_getspecific(*attach_key);
    if (!env) return;
    DetachThreadOnExit(env);
    pthread_setspecific(*attach_key, nullptr);
}

bool SetUrgentAudioPriority(JNIEnv* env, jclass process_class) {
    jmethodID set_priority = find_static_method(env, process_class, "setThreadPriority", "(I)V");
    if (!set_priority) {
        tl_log_e_str_env(env,
                         "unable to get method id for android.os.Process setThreadPriority (I)V");
        return false;
    }
    jfieldID urgent = find_static_field(env, process_class, "THREAD_PRIORITY_URGENT_AUDIO", "I");
    if (!urgent) {
        tl_log_e_str_env(
            env, "unable to get field id for android.os.Process THREAD_PRIORITY_URGENT_AUDIO");
        return false;
    }

    const jint priority = env->GetStaticIntField(process_class, urgent);
    env->CallStaticVoidMethod(process_class, set_priority, priority);
    if (clear_exception(env)) {
        tl_log_e_env(env, "unable to change thread priority to urgent audio priority: %d",
                     priority);
        return false;
    }
    return true;
}
