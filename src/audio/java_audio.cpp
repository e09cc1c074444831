/*
 * Runs the worker thread of a back-end, and does the JNI chores shared by the code over Java's
 * audio classes. `start` raises `running_` and launches the body; `stop` lowers it and joins, so
 * the body has to watch `running()` for the join to end. On the thread, `run_attached` brackets
 * the work with attaching and detaching, and `transfer` moves samples within that work. The
 * remaining helpers look up methods and classes, log and report failures, clearing exceptions so
 * that the next JNI call can be made.
 */
#include "audio/java_audio.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <system_error>
#include <utility>

namespace tl_audio {
namespace {

// What Android's classes themselves return for a failure without a cause.
constexpr jint kJavaAudioError = -1;

// A device that moves nothing returns at once, and asking again at once would spin at the urgent
// audio priority.
constexpr std::chrono::milliseconds kIdleDevicePause{2};

// Comparing thread ids would not do: a new thread may stop itself before `start` has stored it.
constinit thread_local const JavaAudioThread* current_thread = nullptr;

}  // namespace

JavaAudioThread::~JavaAudioThread() {
    // Lowered before the join, or a body that loops on `running()` would never end and the join
    // would wait forever.
    running_ = false;
    join();
}

bool JavaAudioThread::start(std::function<void()> thread_main) {
    tl_log_i("Starting %s thread", class_name_);
    // The flag says that no stop has been asked for, not that the body still runs. A body that
    // returned by itself leaves it true, so `stop` must come before the next `start`.
    if (running_) return false;
    // Collects a thread that stopped itself and so could not be joined then; assigning to a
    // `std::thread` that is still joinable would terminate the process.
    join();

    // Raised before the thread exists: the body might otherwise read false at its first check, and
    // a later store could undo a stop that the body had already made.
    running_ = true;
    tl_log_v("trying to start %s thread...", plain_name_);
    try {
        thread_ = std::thread([this, body = std::move(thread_main)] {
            current_thread = this;
            body();
        });
    } catch (const std::system_error& error) {
        // Lowered again, so that a later `start` is not refused as already started.
        running_ = false;
        tl_log_e("unable to start %s thread: %s", plain_name_, error.what());
        return false;
    }
    tl_log_i("%s thread started", class_name_);
    return true;
}

void JavaAudioThread::stop() {
    tl_log_i("Stopping %s thread", class_name_);
    running_ = false;
    // A thread cannot join itself. When the body calls `stop`, only the flag changes and the body
    // must still return.
    if (current_thread != this) join();
    tl_log_i("%s thread stopped", class_name_);
}

void JavaAudioThread::join() {
    if (thread_.joinable()) thread_.join();
}

void JavaAudioThread::run_attached(JavaVM* vm,
                                   const std::function<bool(JNIEnv*)>& jvm_thread_main) const {
    if (!vm) {
        std::fprintf(stderr, "unable to start %s thread due to missing vm reference\n",
                     plain_name_);
        return;
    }
    JNIEnv* env = nullptr;
    if (attach_current_thread(vm, &env) != JNI_OK || !env) {
        std::fprintf(stderr, "unable to attach vm to the %s thread\n", plain_name_);
        return;
    }

    tl_log_d_env(env, "%s::ThreadMain entering %s::JvmThreadMain", class_name_, class_name_);
    clear_exception(env);
    if (!jvm_thread_main(env)) tl_log_e_env(env, "error during %s jvm thread main", plain_name_);
    tl_log_d_env(env, "%s::ThreadMain exited %s::JvmThreadMain", class_name_, class_name_);

    // An exception of the app's logger would count as uncaught, and Android would end the app.
    clear_exception(env);
    // Android requires an attached native thread to detach before it exits, so this also follows
    // work that failed.
    if (vm->DetachCurrentThread() != JNI_OK) {
        std::fprintf(stderr, "error detaching vm from the %s thread\n", plain_name_);
    }
}

jint JavaAudioThread::transfer(JNIEnv* env, jobject device, jmethodID method, jshortArray array,
                               jint count) const {
    jint offset = 0;
    while (offset < count) {
        // Asks for the remainder each time. With `count` 320 and a device that takes 200 and then
        // 120, the calls pass (0, 320) and (200, 120), and the result is 320.
        const jint moved = env->CallIntMethod(device, method, array, offset, count - offset);
        if (clear_exception(env)) return kJavaAudioError;
        if (moved < 0) return moved;
        if (moved == 0) {
            // A stop is looked at only when nothing moved, so a device that keeps taking samples
            // still finishes the buffer. Otherwise the loop pauses and asks again at the same
            // offset.
            if (!running()) break;
            std::this_thread::sleep_for(kIdleDevicePause);
        }
        offset += moved;
    }
    return offset;
}

bool find_methods(JNIEnv* env, jclass owner, const char* owner_name,
                  std::initializer_list<JavaMethod> methods) {
    for (const JavaMethod& method : methods) {
        const auto find = method.kind == JavaMethod::kStatic ? find_static_method : find_method;
        // `id` is a reference member, so this sets the caller's variable although `method` is
        // const. After a miss, the ids found earlier stay set and the later ones are untouched.
        method.id = find(env, owner, method.name, method.signature);
        if (!method.id) {
            tl_log_e_env(env, "unable to get method id for %s %s", owner_name, method.logged_name);
            return false;
        }
    }
    return true;
}

bool keep_class(JNIEnv* env, GlobalRef<jclass>& kept, const char* path, const char* name,
                const char* missing) {
    const auto found = find_class(env, path);
    if (!found) {
        tl_log_e_env(env, "%s %s", missing, name);
        return false;
    }
    // `found` is a local reference that ends with this function; the global one can be used from
    // other threads and in later calls.
    return keep(env, kept, found.get(), name);
}

bool keep_process_class(JNIEnv* env, GlobalRef<jclass>& kept) {
    return keep_class(env, kept, "android/os/Process", "android.os.Process", "error loading");
}

JNIEnv* attached_env(JavaVM* vm) {
    JNIEnv* env = GetJniEnvNoAttach(vm);
    if (!env) {
        std::fputs("error while fetching JNI environment\n", stderr);
        return nullptr;
    }
    clear_exception(env);
    return env;
}

void log_progress(JNIEnv* env, const char* format, ...) {
    va_list args;
    va_start(args, format);
    tl_log_vformat_env(env, format, "i", args);
    va_end(args);
    clear_exception(env);
}

bool fail(JNIEnv* env, const char* error) {
    clear_exception(env);
    tl_log_e_str_env(env, error);
    return false;
}

bool call_or_fail(JNIEnv* env, jobject object, jmethodID method, const char* error) {
    clear_exception(env);  // only the app's logger can have left one
    env->CallVoidMethod(object, method);
    // Without an exception this is true at once; with one, `fail` clears it, logs the error and
    // supplies the false.
    return !env->ExceptionCheck() || fail(env, error);
}

LocalRef<jshortArray> new_sample_array(JNIEnv* env, jint count) {
    LocalRef array(env, env->NewShortArray(count));
    // `NewShortArray` returns null with an OutOfMemoryError pending. `fail` clears that, and the
    // null reference tells the caller.
    if (!array) fail(env, "unable to allocate the audio buffer");
    return array;
}

}  // namespace tl_audio
