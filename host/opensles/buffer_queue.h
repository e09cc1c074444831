// The buffers of one stand-in player or recorder, and the thread that works through them at the
// pace of real time. Any thread may call it, its own callback included.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/phone_audio/phone_audio.h"
#include "platform/opensl_es.h"

namespace opensles {

enum class Direction { playback, capture };

struct Callback {
    slAndroidSimpleBufferQueueCallback function;
    SLAndroidSimpleBufferQueueItf queue;
    void* context;
};

class BufferQueue {
public:
    /// A test holds each completion back while `hold_call` is forced, as "Player.Completion".
    BufferQueue(Direction direction, int rate, size_t capacity, std::string hold_call);
    ~BufferQueue() { close(); }

    /// Ends the thread. Waits for a running callback, and so must not be called from one.
    void close();

    SLresult set_callback(Callback callback);
    SLresult enqueue(const void* buffer, SLuint32 bytes);
    void clear();
    /// A stop keeps the buffers. As on a phone, it does not wait for a running callback, and one
    /// that is already on its way still comes.
    void set_running(bool running);

private:
    void work();
    bool move_first_buffer(std::unique_lock<std::mutex>& lock);

    const Direction direction_;
    const int rate_;
    const size_t capacity_;
    const std::string hold_call_;

    std::mutex mutex_;  // guards all that follows, and is not held during the callback
    std::condition_variable changed_;
    Callback callback_{};
    std::vector<std::span<int16_t>> buffers_;
    /// None between runs. A stop, a clear and an empty queue each end the run.
    std::optional<phone::Position> position_;
    bool running_ = false;
    bool closing_ = false;

    std::thread thread_;
};

}  // namespace opensles
