#include "audio/opensles_player.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "runtime/log.h"

namespace tl_audio {
namespace {

constexpr int32_t kVoiceStream = 0;

// How much later than its time the last completion of a stop may come before the stop is made
// without it. Only a platform that has stopped calling back takes that long.
constexpr std::chrono::milliseconds kLatestCompletion{250};

// The player whose owner's callback runs on this thread.
constinit thread_local const OpenSlesPlayer* in_callback_of = nullptr;

}  // namespace

OpenSlesPlayer::OpenSlesPlayer(PlayCallback callback, int32_t sample_rate,
                               int32_t frames_per_buffer)
    : callback_(std::move(callback)),
      sample_rate_(sample_rate),
      frames_per_buffer_(frames_per_buffer) {}

OpenSlesPlayer::OpenSlesPlayer(PlayCallback callback, int32_t sample_rate)
    : OpenSlesPlayer(std::move(callback), sample_rate, samples_per_buffer(sample_rate)) {}

OpenSlesPlayer::~OpenSlesPlayer() {
    {
        // Waits for a running completion. The end of a sound that the owner stopped from inside its
        // callback is still heard.
        auto held = gate_.close();
        finish_ending(held);
        gate_.end_run();
        // Released again before the platform is told to destroy the player, which may wait for a
        // completion that wants the gate.
    }
    tl_log_i_str("destroying OpenSLES player");
    player_.reset();
    tl_log_i_str("destroying OpenSLES output mixer");
    output_mix_.reset();
    tl_log_i_str("freeing OpenSLES engine from player");
    if (engine_) ReleaseOpenSlesEngine();
    tl_log_i_str("freeing OpenSLES playback buffers");
    buffers_.free();
    tl_log_i_str("OpenSLES player destructed");
}

bool OpenSlesPlayer::Init() {
    buffers_.allocate(frames_per_buffer_);
    engine_ = AcquireOpenSlesEngine();
    ready_ = engine_ && create_output_mix() && create_player() && connect_player();
    return ready_;
}

bool OpenSlesPlayer::create_output_mix() {
    const SLresult created =
        (*engine_)->CreateOutputMix(engine_, output_mix_.receive(), 0, nullptr, nullptr);
    return succeeded(created, "creating output mix") &&
           succeeded(output_mix_.realize(), "realizing output mix");
}

bool OpenSlesPlayer::create_player() {
    SLDataLocator_AndroidSimpleBufferQueue queue{SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE,
                                                 DoubleBuffer::kCount};
    SLDataFormat_PCM format = pcm_format(sample_rate_);
    SLDataSource source{&queue, &format};
    SLDataLocator_OutputMix mix{SL_DATALOCATOR_OUTPUTMIX, output_mix_.get()};
    SLDataSink sink{&mix, nullptr};

    const OpenSlesIds& ids = opensles_ids();
    const SLInterfaceID wanted[] = {ids.buffer_queue, ids.volume, ids.configuration};
    const SLboolean required[] = {SL_BOOLEAN_TRUE, SL_BOOLEAN_TRUE, SL_BOOLEAN_TRUE};
    const SLresult created = (*engine_)->CreateAudioPlayer(
        engine_, player_.receive(), &source, &sink, std::size(wanted), wanted, required);
    if (!succeeded(created, "creating audio player")) return false;

    player_.configure("androidPlaybackStreamType", kVoiceStream,
                      "setting android stream type to voice");
    return succeeded(player_.realize(), "realizing audio player");
}

bool OpenSlesPlayer::connect_player() {
    const OpenSlesIds& ids = opensles_ids();
    if (!succeeded(player_.get_interface(ids.play, play_), "retrieving play interface") ||
        !succeeded(player_.get_interface(ids.buffer_queue, queue_),
                   "retrieving buffer queue interface")) {
        return false;
    }
    optional_succeeded(player_.get_interface(ids.volume, volume_), "retrieving volume interface");
    return register_callback();
}

bool OpenSlesPlayer::register_callback() {
    void* ticket = const_cast<CallbackGate::Ticket*>(gate_.next_run(this));
    return succeeded((*queue_)->RegisterCallback(queue_, BufferQueueCallback, ticket),
                     "registering player callback");
}

bool OpenSlesPlayer::Start() {
    if (!ready_) return false;
    // The first completion has to wait until both buffers are queued, or it would take the place of
    // the second.
    auto held = gate_.hold();
    finish_ending(held);

    tl_log_i_str("starting OpenSLES player");
    queued_ = unplayed_ = 0;
    if (!register_callback() ||
        !succeeded((*play_)->SetPlayState(play_, SL_PLAYSTATE_PLAYING), "starting player")) {
        return false;
    }
    gate_.open();

    // One silent sample each is enough to start the chain of completions. The current buffer goes
    // first, since the first completion fills it: a run that ended after an odd number of buffers
    // leaves the second one current, and filling that while it is still queued would play a
    // sample twice.
    tl_log_i_str("enqueuing OpenSLES player buffers");
    for (int16_t* buffer : {buffers_.current(), buffers_.other()}) {
        *buffer = 0;
        if (!succeeded(enqueue(queue_, buffer, 1), "enqueuing buffers at start of playback")) {
            return false;
        }
        ++queued_;
    }
    tl_log_i_str("started OpenSLES player");
    return true;
}

// The owner stopped from inside its callback, and the last of its buffers may still be playing.
void OpenSlesPlayer::finish_ending(CallbackGate::Hold& held) {
    const auto most = kLatestCompletion + buffer_time(unplayed_);
    if (!ending_ || gate_.wait_for(held, most, [this] { return !ending_; })) return;
    ending_ = false;
    gate_.end_run();
    held.unlock();
    stop_platform();
    held.lock();
}

bool OpenSlesPlayer::Stop() {
    if (!ready_) return false;
    tl_log_i_str("stopping OpenSLES player");
    // First, so that no completion queues a buffer after the queue has been cleared.
    auto held = gate_.close();
    if (in_callback_of == this) {
        // The platform has to go on calling back until the last buffers have been heard.
        ending_ = true;
        return true;
    }
    // What the owner has handed over is heard before the stop, so that a resume goes on where the
    // sound stopped.
    gate_.wait_for(held, kLatestCompletion + buffer_time(unplayed_),
                   [this] { return unplayed_ == 0; });
    gate_.end_run();
    // OpenSL ES may wait for its callback thread when told to stop, and that may want the gate.
    held.unlock();
    return stop_platform();
}

bool OpenSlesPlayer::stop_platform() {
    if (!succeeded((*play_)->SetPlayState(play_, SL_PLAYSTATE_STOPPED), "stopping player")) {
        return false;
    }
    tl_log_i_str("clearing OpenSLES player buffer queue");
    if (!succeeded((*queue_)->Clear(queue_), "clearing buffer")) return false;
    tl_log_i_str("stopped OpenSLES player");
    return true;
}

std::chrono::milliseconds OpenSlesPlayer::buffer_time(int buffers) const {
    return std::chrono::milliseconds(int64_t{buffers} * frames_per_buffer_ * 1000 / sample_rate_);
}

void OpenSlesPlayer::BufferQueueCallback(SLAndroidSimpleBufferQueueItf queue, void* context) {
    const auto& ticket = *static_cast<const CallbackGate::Ticket*>(context);
    static_cast<OpenSlesPlayer*>(ticket.owner)->OnBufferDone(queue, ticket);
}

void OpenSlesPlayer::OnBufferDone(SLAndroidSimpleBufferQueueItf queue,
                                  const CallbackGate::Ticket& ticket) {
    if (queue != queue_) {
        tl_log_e_str("someone crossed the streams");
        return;
    }
    const auto held = gate_.hold();
    // One of a run that has stopped: its buffer was cleared, and the queue is no longer its own.
    if (!gate_.is_current(ticket)) return;

    --queued_;
    unplayed_ = std::min(unplayed_, queued_);
    if (gate_.is_open()) refill_locked();
    if (ending_ && unplayed_ == 0) {
        ending_ = false;
        gate_.end_run();
        stop_platform();
    }
    gate_.notify();
}

void OpenSlesPlayer::refill_locked() {
    in_callback_of = this;
    const int32_t produced = callback_(buffers_.current(), frames_per_buffer_);
    in_callback_of = nullptr;
    // The owner has stopped, and has nothing more to be heard.
    if (!gate_.is_open()) return;

    if (succeeded(enqueue(queue_, buffers_.current(), produced), "enqueuing buffer of samples")) {
        ++queued_;
        ++unplayed_;
        buffers_.swap();
    }
}

}  // namespace tl_audio
