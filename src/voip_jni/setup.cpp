#include "voip_jni/setup.h"

#include "call/tl_call.h"
#include "runtime/log.h"
#include "voip_jni/callbacks.h"
#include "voip_jni/refs.h"

namespace {

// On this level the transport's worker detaches itself before it ends.
constexpr int kSdkLevelNeedingEarlyDetach = 7;

// The calling thread's environment, for which it stays attached no longer than this lives.
class ScopedEnv {
public:
    ScopedEnv(JavaVM* vm, const char* purpose) : vm_(vm), purpose_(purpose) {
        JNIEnv* env = nullptr;
        const jint status = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
        if (status == JNI_EDETACHED) {
            attached_ = attach_current_thread(vm, &env) == JNI_OK;
            if (!attached_) tl_log_e("error attaching thread for %s", purpose);
        } else if (status != JNI_OK) {
            tl_log_e("error fetching JNI env for %s", purpose);
        }
        if (status == JNI_OK || attached_) env_ = env;
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (attached_ && vm_->DetachCurrentThread() != JNI_OK) {
            tl_log_e("error detaching current thread for %s", purpose_);
        }
    }

    JNIEnv* get() const { return env_; }

private:
    JavaVM* vm_;
    const char* purpose_;
    JNIEnv* env_ = nullptr;
    bool attached_ = false;
};

}  // namespace

void VoipSetup(JavaVM* vm) {
    const ScopedEnv scope(vm, "voip setup");
    JNIEnv* env = scope.get();
    if (!env) return;

    if (voip_init() != PJ_SUCCESS) tl_log_e_str_env(env, "failed to initialize tl_call");
    if (!CacheClasses(env)) return;

    voip_refs.recordingInfos.reset(env);
    if (GetSdkVersion() == kSdkLevelNeedingEarlyDetach) {
        tl_call_set_thread_exit_callback([](void*) { DetachThreadNow(); }, nullptr);
    }
    tl_call_set_sample_rates_callback(GetAvailableSamplingRates);
}

void VoipCleanup(JavaVM* vm) {
    const ScopedEnv scope(vm, "voip cleanup");
    JNIEnv* env = scope.get();
    if (!env) return;

    voip_refs.signalingCallback.reset(env);
    voip_refs.eventCallback.reset(env);
    ReleaseClasses(env);

    voip_deinit();
    tl_call_set_thread_exit_callback(nullptr, nullptr);
    tl_call_set_sample_rates_callback(nullptr);
}
