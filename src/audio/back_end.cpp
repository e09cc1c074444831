/*
 * Gives the `BackEnd` template one overload per back-end type; each runs `Init`, logs a failure
 * under that back-end's name, and returns the result by which the template keeps or drops the
 * object.
 */
#include "audio/back_end.h"

#include "runtime/jni_env.h"
#include "runtime/log.h"

namespace tl_audio {
namespace {

bool init_or_log(auto& back_end, const char* name) {
    if (back_end.Init()) return true;
    tl_log_e("%s initialization failed", name);
    return false;
}

}  // namespace

int read_sdk_level() {
    // Zero stands for an unreadable level; `init_by_sdk_level` then creates no back-end.
    const int level = GetSdkVersion();
    if (level == 0) tl_log_e_str("android sdk version could not be retrieved");
    return level;
}

bool initialize(OpenSlesPlayer& player) {
    return init_or_log(player, "opensl player");
}

bool initialize(OpenSlesRecorder& recorder) {
    return init_or_log(recorder, "opensl recorder");
}

bool initialize(AudioTrack& track) {
    return init_or_log(track, "audio track");
}

bool initialize(AudioRecord& record) {
    return init_or_log(record, "audio record");
}

}  // namespace tl_audio
