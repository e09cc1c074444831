/*
 * Works through queued audio buffers on a thread of its own, taking as long over each as its
 * samples last. Callers change the shared state under one mutex and signal `changed_`; the worker
 * waits for a running, non-empty queue, plays or fills the first buffer, and then calls back
 * without the lock. `position_` ties a run to the clock, and emptying it is how other threads cut
 * short a buffer in progress.
 */
#include "host/opensles/buffer_queue.h"

#include <chrono>
#include <utility>

namespace opensles {

BufferQueue::BufferQueue(Direction direction, int rate, size_t capacity, std::string hold_call)
    : direction_(direction), rate_(rate), capacity_(capacity), hold_call_(std::move(hold_call)) {
    buffers_.reserve(capacity);
    // Started last, when every member that the thread reads is ready.
    thread_ = std::thread([this] { work(); });
}

void BufferQueue::close() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
        position_.reset();
        changed_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
}

SLresult BufferQueue::set_callback(Callback callback) {
    const std::lock_guard lock(mutex_);
    if (running_) return SL_RESULT_PRECONDITIONS_VIOLATED;
    callback_ = callback;
    return SL_RESULT_SUCCESS;
}

SLresult BufferQueue::enqueue(const void* buffer, SLuint32 bytes) {
    // Samples are 16 bits wide, so an odd number of bytes is refused.
    if (!buffer || bytes == 0 || bytes % sizeof(int16_t) != 0) return SL_RESULT_PARAMETER_INVALID;

    const std::lock_guard lock(mutex_);
    if (buffers_.size() == capacity_) return SL_RESULT_BUFFER_INSUFFICIENT;
    // A recorder's buffers come in through the same call, and are written to.
    buffers_.emplace_back(static_cast<int16_t*>(const_cast<void*>(buffer)),
                          bytes / sizeof(int16_t));
    changed_.notify_one();
    return SL_RESULT_SUCCESS;
}

void BufferQueue::clear() {
    const std::lock_guard lock(mutex_);
    buffers_.clear();
    position_.reset();
    changed_.notify_one();
}

void BufferQueue::set_running(bool running) {
    const std::lock_guard lock(mutex_);
    running_ = running;
    if (!running) position_.reset();
    changed_.notify_one();
}

void BufferQueue::work() {
    std::unique_lock lock(mutex_);
    while (true) {
        // A queue that ran dry starts a new run at the next buffer, and does not hurry to catch up
        // with the old one.
        if (buffers_.empty()) position_.reset();
        changed_.wait(lock, [this] { return closing_ || (running_ && !buffers_.empty()); });
        if (closing_) return;
        if (!move_first_buffer(lock) || !callback_.function) continue;

        // Copied under the lock, because the callback may call `enqueue` or `clear`, which take
        // the same mutex.
        const Callback callback = callback_;
        lock.unlock();
        // As a busy phone may: the buffer is done, and its completion is on its way.
        if (phone::forced(hold_call_)) {
            phone::note(hold_call_, "held");
            while (phone::forced(hold_call_))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        callback.function(callback.queue, callback.context);
        lock.lock();
    }
}

// False when the run ended before the buffer's time was up.
bool BufferQueue::move_first_buffer(std::unique_lock<std::mutex>& lock) {
    const std::span<int16_t> buffer = buffers_.front();
    if (!position_) position_ = phone::Position{phone::Clock::now(), rate_, 0};

    if (direction_ == Direction::playback) phone::play(*position_, buffer);
    const auto end = position_->time_after(buffer.size());
    // The wait gives up the lock, so a clear may have removed the buffer meanwhile. Only this
    // thread sets `position_` again, so even a quick stop and start is noticed.
    if (changed_.wait_until(lock, end, [this] { return !position_; })) return false;
    if (direction_ == Direction::capture) phone::capture(*position_, buffer);

    // The end of the next buffer is reckoned from the start of the run, so late wake-ups do not
    // add up.
    position_->sample += std::ssize(buffer);
    buffers_.erase(buffers_.begin());
    return true;
}

}  // namespace opensles
