// Playback through an OpenSL ES buffer queue of two buffers.
//
// The owner calls `Init`, then `Start` and `Stop` in pairs, from one thread at a time. Once `Stop`
// has returned, the play callback is not running and is not called again. The callback may itself
// call `Stop`, which then waits for nothing.
#pragma once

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
    void OnBufferDone(SLAndroidSimpleBufferQueueItf queue);

    bool create_output_mix();
    bool create_player();
    bool connect_player();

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
};

}  // namespace tl_audio
