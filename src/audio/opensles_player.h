// Playback through an OpenSL ES buffer queue of two buffers.
//
// The owner calls `Init`, then `Start` and `Stop` in pairs, from one thread at a time. `Stop` lets
// what the owner has handed over be heard, and once it has returned, the play callback is not
// running and is not called again. The callback may itself call `Stop`, which then waits for
// nothing: the player stops by itself once the buffers that are queued have been heard, and the
// next `Start` waits for that.
#pragma once

#include <chrono>

#include "audio/callback_gate.h"
#include "audio/callbacks.h"
#include "audio/opensles_engine.h"

namespace tl_audio {

class OpenSlesPlayer {
public:
    OpenSlesPlayer(PlayCallback callback, int32_t sample_rate, int32_t frames_per_buffer);
    OpenSlesPlayer(PlayCallback callback, int32_t sample_rate);
    ~OpenSlesPlayer();

    bool Init();
    bool Start();
    bool Stop();

private:
    static void BufferQueueCallback(SLAndroidSimpleBufferQueueItf queue, void* context);
    void OnBufferDone(SLAndroidSimpleBufferQueueItf queue, const CallbackGate::Ticket& ticket);

    bool create_output_mix();
    bool create_player();
    bool connect_player();
    bool register_callback();
    void refill_locked();
    void finish_ending(CallbackGate::Hold& held);
    bool stop_platform();
    /// How long that many full buffers take to play.
    std::chrono::milliseconds buffer_time(int buffers) const;

    const PlayCallback callback_;
    const int32_t sample_rate_;
    const int32_t frames_per_buffer_;
    DoubleBuffer buffers_;
    SLEngineItf engine_ = nullptr;
    OpenSlesObject output_mix_;
    OpenSlesObject player_;
    SLAndroidSimpleBufferQueueItf queue_ = nullptr;
    SLPlayItf play_ = nullptr;
    SLVolumeItf volume_ = nullptr;
    bool ready_ = false;
    CallbackGate gate_;
    // Guarded by the gate. The owner's buffers are always the newest in the queue.
    int queued_ = 0;       ///< buffers of this run in the platform's queue
    int unplayed_ = 0;     ///< of those, the ones that the owner filled
    bool ending_ = false;  ///< the owner stopped from inside its callback
};

}  // namespace tl_audio
