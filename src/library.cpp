// The load and unload hooks: the one place that wires the modules together.

#include <jni.h>

#include "runtime/jni_env.h"
#include "runtime/log.h"

namespace {

constinit JavaVM* loaded_vm = nullptr;

}  // namespace

// No failure stops the load: each step reports its own, and the next still runs.
extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
    loaded_vm = vm;
    tl_log_register(vm);
    SetJavaVm(vm);
    return JNI_VERSION_1_6;
}

extern "C" JNIEXPORT void JNI_OnUnload(JavaVM* vm, void*) {
    ClearJavaVm(vm);
    tl_log_unregister(vm);
    loaded_vm = nullptr;
}
