// What the code over Android's Java audio classes has in common. None of it leaves a Java exception
// pending.
#pragma once

#include <jni.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <thread>

#include "runtime/jni_util.h"
#include "runtime/log.h"

namespace tl_audio {

inline constexpr jint kEncodingPcm16Bit = 2;

/// The thread of a back-end: a new one for each run.
///
/// The owner starts and stops it, from one thread at a time. The thread may also stop itself; it is
/// then waited for by the next `start` or by the destructor.
class JavaAudioThread {
public:
    /// The log calls the thread by both names, as "AudioTrack" and as "audio track".
    JavaAudioThread(const char* class_name, const char* plain_name)
        : class_name_(class_name), plain_name_(plain_name) {}
    ~JavaAudioThread();

    /// False when it is already started, or no thread could be had.
    bool start(std::function<void()> thread_main);
    void stop();

    /// For the thread: whether to go on.
    bool running() const { return running_; }

    /// For the thread: runs its work while attached to the JVM.
    void run_attached(JavaVM* vm, const std::function<bool(JNIEnv*)>& jvm_thread_main) const;

    /// For the thread: calls a Java `read` or `write` until `count` samples of the array have been
    /// moved. Returns `count`; less when the thread was stopped while Java moved nothing; or Java's
    /// negative error code.
    jint transfer(JNIEnv* env, jobject device, jmethodID method, jshortArray array,
                  jint count) const;

private:
    void join();

    const char* const class_name_;
    const char* const plain_name_;
    std::atomic<bool> running_ = false;
    std::thread thread_;
};

struct JavaMethod {
    enum Kind { kInstance, kStatic };

    jmethodID& id;
    const char* name;
    const char* signature;
    Kind kind = kInstance;
    const char* logged_name = name;
};

/// Looks the methods up in order. Logs the first that is missing, and returns false.
bool find_methods(JNIEnv* env, jclass owner, const char* owner_name,
                  std::initializer_list<JavaMethod> methods);

/// Keeps a global reference to the object, and logs a failure under that name.
template <typename T>
bool keep(JNIEnv* env, GlobalRef<T>& kept, T object, const char* name) {
    kept = GlobalRef<T>(env, object);
    if (kept) return true;
    clear_exception(env);
    tl_log_e_env(env, "error creating global reference to %s", name);
    return false;
}

/// Keeps the class at `path`. Logs a missing one as "<missing> <name>".
bool keep_class(JNIEnv* env, GlobalRef<jclass>& kept, const char* path, const char* name,
                const char* missing);
bool keep_process_class(JNIEnv* env, GlobalRef<jclass>& kept);

/// The environment of a thread that is attached, ready for use: what the app's logger may have
/// thrown before is dropped. Null, with a line on standard error, on any other thread.
JNIEnv* attached_env(JavaVM* vm);

/// Logs at info level between two JNI calls, so it drops what the app's logger throws.
[[gnu::format(printf, 2, 3)]] void log_progress(JNIEnv* env, const char* format, ...);

/// Clears any Java exception, logs the error, and returns false.
bool fail(JNIEnv* env, const char* error);

/// Calls a method that takes and returns nothing. When it throws, logs the error and returns false.
bool call_or_fail(JNIEnv* env, jobject object, jmethodID method, const char* error);

/// The array that carries a run's buffers. Null, and logged, without memory.
LocalRef<jshortArray> new_sample_array(JNIEnv* env, jint count);

}  // namespace tl_audio
