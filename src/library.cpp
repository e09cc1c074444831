// The load and unload hooks: the one place that wires the modules together.

#include <jni.h>

#include "audio/audio_record.h"
#include "audio/audio_track.h"
#include "audio/tl_audio_dev.h"
#include "built_in_clip.h"
#include "call/tl_call.h"
#include "framework/base/log.h"
#include "framework/media/audio_device.h"
#include "runtime/jni_env.h"
#include "runtime/log.h"
#include "voip_jni/setup.h"

namespace {

constinit JavaVM* loaded_vm = nullptr;

// The Java logger and the Android log add their own.
constexpr unsigned kUnwantedLogDecor = PJ_LOG_HAS_TIME | PJ_LOG_HAS_MICRO_SEC | PJ_LOG_HAS_NEWLINE;

void start_call_engine() {
    pjmedia_aud_subsys_set_driver(tl_audio_dev_factory);
    tl_call_load_sound_clip(built_in_clip::kSamples);
    tl_call_set_fallback_keys(TALVORYN_FALLBACK_SRTP_KEY, TALVORYN_FALLBACK_P2P_KEY);
}

}  // namespace

// No failure stops the load: each step reports its own, and the next still runs.
extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
    loaded_vm = vm;
    tl_log_register(vm);
    start_call_engine();
    pj_log_set_decor(pj_log_get_decor() & ~kUnwantedLogDecor);
    SetJavaVm(vm);
    SetAudioRecordJavaVm(vm);
    SetAudioTrackJavaVm(vm);
    VoipSetup(vm);
    return JNI_VERSION_1_6;
}

extern "C" JNIEXPORT void JNI_OnUnload(JavaVM* vm, void*) {
    VoipCleanup(vm);
    ClearAudioTrackJavaVm(vm);
    ClearAudioRecordJavaVm(vm);
    ClearJavaVm(vm);
    tl_log_unregister(vm);
    loaded_vm = nullptr;
}
