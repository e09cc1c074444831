#include "audio/opensles_recorder.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "runtime/jni_env.h"
#include "runtime/log.h"

namespace tl_audio {
namespace {

constexpr int32_t kGenericPreset = 1;
constexpr int32_t kVoiceCommunicationPreset = 4;
constexpr int kFirstSdkLevelWithVoicePreset = 14;

// How much later than its time the completion of a filled buffer may come before a stop is made
// without it. Only a platform that has stopped calling back takes that long.
constexpr std::chrono::milliseconds kLatestCompletion{250};

using Clock = std::chrono::steady_clock;

// The recorder whose owner's callback runs on this thread.
constinit thread_local const OpenSlesRecorder* in_callback_of = nullptr;

int32_t recording_preset() {
    return GetSdkVersion() >= kFirstSdkLevelWithVoicePreset ? kVoiceCommunicationPreset
                                                            : kGenericPreset;
}

}  // namespace

OpenSlesRecorder::OpenSlesRecorder(RecordCallback callback, int32_t sample_rate,
                                   int32_t frames_per_buffer)
    : callback_(std::move(callback)),
      sample_rate_(sample_rate),
      frames_per_buffer_(frames_per_buffer) {}

OpenSlesRecorder::OpenSlesRecorder(RecordCallback callback, int32_t sample_rate)
    : OpenSlesRecorder(std::move(callback), sample_rate, samples_per_buffer(sample_rate)) {}

OpenSlesRecorder::~OpenSlesRecorder() {
    {
        // Released again before the platform is told to destroy the recorder, which may wait for a
        // completion that wants the gate.
        const auto held = gate_.close();
        gate_.end_run();
    }
    tl_log_i_str("destroying recorder in OpenSLES recorder");
    DestroyRecorder();
    tl_log_i_str("freeing OpenSLES engine from OpenSLES recorder");
    if (engine_) ReleaseOpenSlesEngine();
    tl_log_i_str("freeing recording bufferes from OpenSLES recorder");
    buffers_.free();
    tl_log_i_str("OpenSLES recorder destructed");
}

bool OpenSlesRecorder::Init() {
    buffers_.allocate(frames_per_buffer_);
    engine_ = AcquireOpenSlesEngine();
    if (!engine_) return false;
    if (!CreateRecorder()) {
        tl_log_e_str("error during creation of recorder object");
        return false;
    }
    return true;
}

bool OpenSlesRecorder::CreateRecorder() {
    tl_log_i("creating OpenSLES recorder with sample rate %d, samples per frame %d", sample_rate_,
             frames_per_buffer_);
    if (create_object() && connect_object() && queue_both_buffers()) return true;

    // `Start` would take a half-made object for a whole one.
    DestroyRecorder();
    return false;
}

bool OpenSlesRecorder::create_object() {
    SLDataLocator_IODevice microphone{SL_DATALOCATOR_IODEVICE, SL_IODEVICE_AUDIOINPUT,
                                      SL_DEFAULTDEVICEID_AUDIOINPUT, nullptr};
    SLDataSource source{&microphone, nullptr};
    SLDataLocator_AndroidSimpleBufferQueue queue{SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE,
                                                 DoubleBuffer::kCount};
    SLDataFormat_PCM format = pcm_format(sample_rate_);
    SLDataSink sink{&queue, &format};

    const OpenSlesIds& ids = opensles_ids();
    const SLInterfaceID wanted[] = {ids.buffer_queue, ids.configuration};
    const SLboolean required[] = {SL_BOOLEAN_TRUE, SL_BOOLEAN_TRUE};
    const SLresult created = (*engine_)->CreateAudioRecorder(
        engine_, recorder_.receive(), &source, &sink, std::size(wanted), wanted, required);
    if (!succeeded(created, "creating recorder")) return false;

    recorder_.configure("androidRecordingPreset", recording_preset(),
                        "setting android recording preset");
    return succeeded(recorder_.realize(), "realizing recorder");
}

bool OpenSlesRecorder::connect_object() {
    const OpenSlesIds& ids = opensles_ids();
    return succeeded(recorder_.get_interface(ids.record, record_), "retrieving record interface") &&
           succeeded(recorder_.get_interface(ids.buffer_queue, queue_),
                     "retrieving buffer interface") &&
           register_callback();
}

bool OpenSlesRecorder::register_callback() {
    void* ticket = const_cast<CallbackGate::Ticket*>(gate_.next_run(this));
    return succeeded((*queue_)->RegisterCallback(queue_, BufferQueueCallback, ticket),
                     "registering recorder callback");
}

bool OpenSlesRecorder::queue_both_buffers() {
    queued_ = 0;
    for (auto& buffer : buffers_) {
        const SLresult result = enqueue(queue_, buffer.data(), frames_per_buffer_);
        if (result == SL_RESULT_SUCCESS) ++queued_;
        const bool already_full = result == SL_RESULT_BUFFER_INSUFFICIENT;
        if (result != SL_RESULT_SUCCESS && !already_full) {
            tl_log_e("enqueuing buffer for recording failed with result: %d %p %p %d",
                     static_cast<int>(result), static_cast<const void*>(queue_),
                     static_cast<const void*>(buffer.data()),
                     static_cast<int>(buffer.size() * sizeof(int16_t)));
            return false;
        }
    }
    return true;
}

void OpenSlesRecorder::DestroyRecorder() {
    if (!recorder_) return;
    tl_log_i_str("destroying OpenSLES recorder");
    recorder_.reset();
    record_ = nullptr;
    queue_ = nullptr;
}

bool OpenSlesRecorder::Start() {
    run_was_whole_ = false;
    if (!engine_) return false;
    tl_log_i_str("starting OpenSLES recorder");
    if (!recorder_ && !CreateRecorder()) {
        tl_log_e_str("error during creating of recorder object while starting recording");
        return false;
    }
    // Each run begins with a whole queue of fresh buffers, whatever the run before it lost, kept or
    // still had on its way.
    if (!succeeded((*queue_)->Clear(queue_), "clearing recorder buffer queue")) return false;
    buffers_.restart();
    if (!register_callback() || !queue_both_buffers()) return false;

    run_was_whole_ = true;
    stopping_ = false;
    handed_ = 0;
    run_began_ = Clock::now();
    gate_.open();
    if (!succeeded((*record_)->SetRecordState(record_, SL_RECORDSTATE_RECORDING),
                   "setting record state to recording")) {
        const auto held = gate_.close();
        run_was_whole_ = false;
        return false;
    }
    tl_log_i_str("OpenSLES recorder started");
    return true;
}

bool OpenSlesRecorder::Stop() {
    if (!recorder_) return false;
    tl_log_i_str("stopping OpenSLES recorder");
    stopping_ = true;
    // The platform may wait for its callback thread when told to stop, and that may want the gate.
    const bool stopped = succeeded((*record_)->SetRecordState(record_, SL_RECORDSTATE_STOPPED),
                                   "setting record state to stopped");
    if (stopped) wait_for_filled_buffers();
    {
        const auto held = gate_.close();
        gate_.end_run();
    }
    if (!stopped) return false;
    tl_log_i_str("OpenSLES recorder stopped");
    return true;
}

// The microphone fills one buffer after the other at its own pace, and the platform calls back for
// each a little later. So every buffer that the pace says was full at the stop is waited for.
void OpenSlesRecorder::wait_for_filled_buffers() {
    auto held = gate_.hold();
    // From inside the callback, no other completion can come.
    if (!gate_.is_open() || in_callback_of == this) return;
    const auto elapsed = std::max(Clock::now() - run_began_, Clock::duration::zero());
    const int64_t filled = std::min<int64_t>(handed_ + queued_, elapsed / buffer_time(1));
    gate_.wait_for(held, kLatestCompletion, [&] { return handed_ >= filled; });
}

std::chrono::nanoseconds OpenSlesRecorder::buffer_time(int64_t buffers) const {
    return std::chrono::nanoseconds(buffers * frames_per_buffer_ * int64_t{1'000'000'000} /
                                    sample_rate_);
}

void OpenSlesRecorder::BufferQueueCallback(SLAndroidSimpleBufferQueueItf queue, void* context) {
    const auto& ticket = *static_cast<const CallbackGate::Ticket*>(context);
    static_cast<OpenSlesRecorder*>(ticket.owner)->OnBufferDone(queue, ticket);
}

void OpenSlesRecorder::OnBufferDone(SLAndroidSimpleBufferQueueItf queue,
                                    const CallbackGate::Ticket& ticket) {
    if (queue != queue_) {
        tl_log_e_str("someone crossed the streams");
        return;
    }
    const auto held = gate_.hold();
    // After a stop nothing is handed over, nor queued again: the next start queues afresh.
    if (!gate_.is_current(ticket) || !gate_.is_open()) return;

    --queued_;
    ++handed_;
    // This buffer was full by now, so the microphone began no later than the time of all the
    // buffers so far before now. That is closer than the moment of the start, which comes earlier.
    const Clock::time_point began_by = Clock::now() - buffer_time(handed_);
    run_began_ = handed_ == 1 ? began_by : std::min(run_began_, began_by);
    in_callback_of = this;
    callback_(buffers_.current(), frames_per_buffer_);
    in_callback_of = nullptr;
    if (stopping_) {
        // What is still queued is cleared by the next start.
    } else if (succeeded(enqueue(queue_, buffers_.current(), frames_per_buffer_),
                         "enqueuing buffer for recording during callback")) {
        ++queued_;
        buffers_.swap();
    } else {
        run_was_whole_ = false;
    }
    gate_.notify();
}

}  // namespace tl_audio
