// One direction of audio, served by either family of back-ends.
#pragma once

#include <utility>
#include <variant>

#include "audio/audio_record.h"
#include "audio/audio_track.h"
#include "audio/opensles_player.h"
#include "audio/opensles_recorder.h"

namespace tl_audio {

inline constexpr int kFirstSdkLevelWithOpenSles = 9;

/// The SDK level; 0, and logged, when it cannot be read.
int read_sdk_level();

/// Runs the back-end's `Init`, and logs a failure.
bool initialize(OpenSlesPlayer& player);
bool initialize(OpenSlesRecorder& recorder);
bool initialize(AudioTrack& track);
bool initialize(AudioRecord& record);

template <typename OpenSles, typename Jni>
class BackEnd {
public:
    explicit operator bool() const { return !std::holds_alternative<std::monostate>(held_); }

    template <typename Family, typename... Arguments>
    Family& create(Arguments&&... arguments) {
        return held_.template emplace<Family>(std::forward<Arguments>(arguments)...);
    }

    /// Creates and initialises the back-end that the SDK level calls for, unless there is one. One
    /// that fails is not kept.
    bool init_by_sdk_level(const auto&... arguments) {
        if (*this) return true;
        const int sdk_level = read_sdk_level();
        if (sdk_level == 0) return false;

        const bool ready = sdk_level < kFirstSdkLevelWithOpenSles
                               ? initialize(create<Jni>(arguments...))
                               : initialize(create<OpenSles>(arguments...));
        if (!ready) create<std::monostate>();
        return ready;
    }

    /// What the operation says of the back-end, or `absent` when there is none.
    template <typename Result>
    Result visit_or(Result absent, auto operation) {
        if (auto* opensles = std::get_if<OpenSles>(&held_)) return operation(*opensles);
        if (auto* jni = std::get_if<Jni>(&held_)) return operation(*jni);
        return absent;
    }

    bool start() {
        return visit_or(false, [](auto& back_end) { return back_end.Start(); });
    }
    bool stop() {
        return visit_or(false, [](auto& back_end) { return back_end.Stop(); });
    }

private:
    std::variant<std::monostate, OpenSles, Jni> held_;
};

using OutputBackEnd = BackEnd<OpenSlesPlayer, AudioTrack>;
using InputBackEnd = BackEnd<OpenSlesRecorder, AudioRecord>;

}  // namespace tl_audio
