// Capture through an OpenSL ES buffer queue of two buffers.
//
// The owner calls `Init`, then `Start` and `Stop` in pairs, from one thread at a time. Each `Start`
// begins with both buffers queued afresh. A buffer that the microphone filled before `Stop` reaches
// the owner, though its completion may come a little later: `Stop` waits for it, for a while. Once
// `Stop` has returned, the record callback is not running and is not called again. The callback may
// itself call `Stop`, which then waits for nothing.
#pragma once

#include <atomic>
#include <chrono>

#include "audio/callback_gate.h"
#include "audio/callbacks.h"
#include "audio/opensles_engine.h"

namespace tl_audio {

class OpenSlesRecorder {
public:
    OpenSlesRecorder(RecordCallback callback, int32_t sample_rate, int32_t frames_per_buffer);
    explicit OpenSlesRecorder(RecordCallback callback, int32_t sample_rate = kDefaultSampleRate);
    ~OpenSlesRecorder();

    bool Init();
    bool Start();
    bool Stop();

    /// After `Stop`: whether the run captured until then, with no buffer lost from the queue.
    bool RunWasWhole() const { return run_was_whole_; }

    int32_t SampleRate() const { return sample_rate_; }
    int32_t ChannelCount() const { return 1; }

private:
    static void BufferQueueCallback(SLAndroidSimpleBufferQueueItf queue, void* context);
    void OnBufferDone(SLAndroidSimpleBufferQueueItf queue, const CallbackGate::Ticket& ticket);

    bool CreateRecorder();
    void DestroyRecorder();
    bool create_object();
    bool connect_object();
    bool register_callback();
    bool queue_both_buffers();
    void wait_for_filled_buffers();
    /// How long the microphone takes to fill that many buffers.
    std::chrono::nanoseconds buffer_time(int64_t buffers) const;

    const RecordCallback callback_;
    const int32_t sample_rate_;
    const int32_t frames_per_buffer_;
    DoubleBuffer buffers_;
    SLEngineItf engine_ = nullptr;
    OpenSlesObject recorder_;
    SLRecordItf record_ = nullptr;
    SLAndroidSimpleBufferQueueItf queue_ = nullptr;
    std::atomic<bool> run_was_whole_ = false;
    CallbackGate gate_;
    /// Completions from now on queue no buffer again: the owner is stopping.
    std::atomic<bool> stopping_ = false;
    // Guarded by the gate, and set by `Start` before it opens the gate.
    int queued_ = 0;      ///< buffers of this run in the platform's queue
    int64_t handed_ = 0;  ///< buffers of this run handed to the owner
    /// When the microphone began to fill this run's buffers: at first the moment it was asked to,
    /// then the latest that the completions allow, so that no buffer is counted before it is full.
    std::chrono::steady_clock::time_point run_began_;
};

}  // namespace tl_audio
