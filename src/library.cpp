// The load and unload hooks: the one place that wires the modules together.

#include <jni.h>

#include "audio/audio_record.h"
#include "audio/audio_track.h"
#include "audio/tl_audio_dev.h"
#include "framework/media/audio_device.h"
#include "runtime/jni_env.h"
#include "runtime/log.h"

namespace {

constinit JavaVM* loaded_vm = nullptr;

}  // namespace

// No failure stops the load: each step reports its own, and the next still runs.
extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
    loaded_vm = vm;
    tl_log_register(vm);
    pjmedia_aud_subsys_set_driver(tl_audio_dev_factory);
    SetJavaVm(vm);
    SetAudioRecordJavaVm(vm);
    SetAudioTrackJavaVm(vm);
    return JNI_VERSION_1_6;
}

extern "C" JNIEXPORT void JNI_OnUnload(JavaVM* vm, void*) {
    ClearAudioTrackJavaVm(vm);
    ClearAudioRecordJavaVm(vm);
    ClearJavaVm(vm);
    tl_log_unregister(vm);
    loaded_vm = nullptr;
}
