// The calling thread's JNI environment, and attaching native threads to the JVM.
//
// Any thread may call these. A thread that is attached here is detached when it ends; a thread
// that someone else attached is never detached here. The JavaVM is written only at load and
// unload, when no other thread of the library runs.
#pragma once

#include <jni.h>

/// Stores the JavaVM for `GetJniEnv`, and returns `GetSdkVersion()`.
int SetJavaVm(JavaVM* vm);
void ClearJavaVm(JavaVM* vm);

/// The environment of a thread that is already attached. Logs and throws `std::runtime_error` on
/// any other.
JNIEnv* GetJniEnv();
inline JNIEnv* CurrentJniEnv() {
    return GetJniEnv();
}

/// The Android SDK level, read once per process; 0 when it could not be read.
int GetSdkVersion();

/// The thread's environment, attaching the thread if need be; null on failure or without a VM.
JNIEnv* EnsureThreadAttached(JavaVM* vm);
/// The same, with the JavaVM that the logging bridge holds.
JNIEnv* EnsureCurrentThreadAttached();
/// The thread's environment; null when the thread is not attached.
JNIEnv* GetJniEnvNoAttach(JavaVM* vm);

/// Creates the key whose destructor is `DetachThreadOnExit`. Run once, by `tl_log_register`.
void CreateThreadAttachKey();
void DetachThreadOnExit(void* env);
/// Detaches the calling thread now, if it was attached here.
void DetachThreadNow();

/// Raises the calling thread to the urgent-audio priority of `android.os.Process`. Leaves no Java
/// exception pending.
bool SetUrgentAudioPriority(JNIEnv* env, jclass process_class);

/// Attaches the thread as a daemon. That is all one to Android, but a desktop JVM would never end
/// while it waits for the media worker. The two declare the first parameter differently.
inline jint attach_current_thread(JavaVM* vm, JNIEnv** env, JavaVMAttachArgs* args = nullptr) {
#ifdef __ANDROID__
    return vm->AttachCurrentThreadAsDaemon(env, args);
#else
    return vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(env), args);
#endif
}
