#include "tests/support/audio_device.h"

#include <chrono>
#include <cmath>

#include "framework/media/errors.h"
#include "framework/media/samples.h"

namespace test {
namespace {

constexpr std::chrono::milliseconds kFrameTime{20};
constexpr pj_status_t kFailure = -1;

bool should_fail(unsigned& failures_left) {
    if (failures_left == 0) return false;
    --failures_left;
    return true;
}

}  // namespace

/// The registry's side. Its create function has no argument for the device, hence the static one.
struct AudioDevice::Driver {
    static inline AudioDevice* device = nullptr;

    static pj_status_t succeed(pjmedia_aud_dev_factory*) { return PJ_SUCCESS; }
    static unsigned count_devices(pjmedia_aud_dev_factory*) { return 1; }

    static pj_status_t get_info(pjmedia_aud_dev_factory*, unsigned, pjmedia_aud_dev_info* info) {
        *info = {"Test audio", 1, 1, 16000, device->caps_};
        return PJ_SUCCESS;
    }

    static pj_status_t default_param(pjmedia_aud_dev_factory*, unsigned, pjmedia_aud_param* param) {
        *param = {.dir = PJMEDIA_DIR_CAPTURE_PLAYBACK,
                  .clock_rate = 16000,
                  .channel_count = 1,
                  .samples_per_frame = 320,
                  .bits_per_sample = 16};
        return PJ_SUCCESS;
    }

    static pj_status_t create_stream(pjmedia_aud_dev_factory*, pjmedia_aud_param* param,
                                     pjmedia_aud_rec_cb rec_cb, pjmedia_aud_play_cb play_cb,
                                     void* user_data, pjmedia_aud_stream** created) {
        static constexpr pjmedia_aud_stream_op op{get_param, get_cap, set_cap,
                                                  start,     stop,    destroy};
        static pjmedia_aud_stream stream{&op};

        const std::scoped_lock lock{device->mutex_};
        if (device->state_.open) return PJ_EBUSY;
        if (should_fail(device->creations_to_fail_)) return kFailure;
        device->state_.open = true;
        ++device->state_.streams_created;
        device->state_.param = *param;
        device->rec_cb_ = rec_cb;
        device->play_cb_ = play_cb;
        device->user_data_ = user_data;
        *created = &stream;
        return PJ_SUCCESS;
    }

    static pj_status_t get_param(pjmedia_aud_stream*, pjmedia_aud_param* param) {
        *param = device->state().param;
        return PJ_SUCCESS;
    }

    static pj_status_t get_cap(pjmedia_aud_stream*, pjmedia_aud_dev_cap cap, void* value) {
        if (cap != PJMEDIA_AUD_DEV_CAP_EC || !(device->caps_ & cap)) return PJMEDIA_EAUD_INVCAP;
        *static_cast<bool*>(value) = device->state().param.flags & cap;
        return PJ_SUCCESS;
    }

    static pj_status_t set_cap(pjmedia_aud_stream*, pjmedia_aud_dev_cap cap, const void* value) {
        const std::scoped_lock lock{device->mutex_};
        State& state = device->state_;
        switch (cap) {
            case PJMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME_SETTING:
                state.volume = *static_cast<const unsigned*>(value);
                break;
            case PJMEDIA_AUD_DEV_CAP_OUTPUT_ROUTE:
                state.route = *static_cast<const pjmedia_aud_dev_route*>(value);
                break;
            case PJMEDIA_AUD_DEV_CAP_EC:
                state.param.flags &= ~cap;
                if (*static_cast<const bool*>(value)) state.param.flags |= cap;
                break;
            case PJMEDIA_AUD_DEV_CAP_EC_TAIL:
                state.param.ec_tail_ms = *static_cast<const unsigned*>(value);
                break;
        }
        return device->caps_ & cap ? PJ_SUCCESS : PJMEDIA_EAUD_INVCAP;
    }

    static pj_status_t start(pjmedia_aud_stream*) {
        const std::scoped_lock lock{device->mutex_};
        if (should_fail(device->starts_to_fail_)) return kFailure;
        device->state_.running = true;
        ++device->state_.starts;
        return PJ_SUCCESS;
    }

    static pj_status_t stop(pjmedia_aud_stream*) {
        {
            const std::scoped_lock lock{device->mutex_};
            device->state_.running = false;
        }
        const std::scoped_lock callbacks_ended{device->playing_, device->capturing_};
        return PJ_SUCCESS;
    }

    static pj_status_t destroy(pjmedia_aud_stream* stream) {
        stop(stream);
        const std::scoped_lock lock{device->mutex_};
        device->state_.open = false;
        return PJ_SUCCESS;
    }

    static pjmedia_aud_dev_factory* create(pj_pool_factory*) {
        static constexpr pjmedia_aud_dev_factory_op op{
            succeed, succeed, count_devices, get_info, default_param, create_stream, succeed};
        static pjmedia_aud_dev_factory factory{&op};
        return &factory;
    }
};

AudioDevice::AudioDevice(Pace pace, unsigned caps) : caps_(caps) {
    Driver::device = this;
    pjmedia_aud_subsys_set_driver(Driver::create);
    if (pace == Pace::stepped) return;
    playback_thread_ = std::thread{&AudioDevice::run_in_real_time, this, &AudioDevice::play_frame};
    capture_thread_ =
        std::thread{&AudioDevice::run_in_real_time, this, &AudioDevice::capture_frame};
}

AudioDevice::~AudioDevice() {
    quitting_ = true;
    if (playback_thread_.joinable()) playback_thread_.join();
    if (capture_thread_.joinable()) capture_thread_.join();
    pjmedia_aud_subsys_set_driver(nullptr);
    Driver::device = nullptr;
}

void AudioDevice::step(size_t frames) {
    for (size_t i = 0; i < frames; ++i) {
        play_frame();
        capture_frame();
    }
}

void AudioDevice::play_into_microphone(Samples samples) {
    const std::scoped_lock lock{mutex_};
    microphone_ = std::move(samples);
    microphone_position_ = 0;
}

void AudioDevice::set_echo(unsigned delay_ms, double gain_db) {
    const std::scoped_lock lock{mutex_};
    echo_delay_ms_ = delay_ms;
    echo_gain_ = std::pow(10, gain_db / 20);
}

Samples AudioDevice::speaker() const {
    const std::scoped_lock lock{mutex_};
    return {played_.begin() + static_cast<ptrdiff_t>(cleared_), played_.end()};
}

void AudioDevice::clear_speaker() {
    const std::scoped_lock lock{mutex_};
    cleared_ = played_.size();
}

void AudioDevice::fail_creations(unsigned count) {
    const std::scoped_lock lock{mutex_};
    creations_to_fail_ = count;
}

void AudioDevice::fail_starts(unsigned count) {
    const std::scoped_lock lock{mutex_};
    starts_to_fail_ = count;
}

AudioDevice::State AudioDevice::state() const {
    const std::scoped_lock lock{mutex_};
    return state_;
}

void AudioDevice::play_frame() {
    const std::scoped_lock playing{playing_};
    std::unique_lock lock{mutex_};
    if (!state_.running || !(state_.param.dir & PJMEDIA_DIR_PLAYBACK)) return;

    // Like a real device's buffer, it holds rubbish until the callback fills it.
    play_buffer_.assign(state_.param.samples_per_frame, 0x5555);
    pjmedia_frame frame = pjmedia_audio_frame(play_buffer_, played_.size());
    lock.unlock();
    if (play_cb_(user_data_, &frame) != PJ_SUCCESS) return;
    lock.lock();
    played_.insert(played_.end(), frame.samples().begin(), frame.samples().end());
}

void AudioDevice::capture_frame() {
    const std::scoped_lock capturing{capturing_};
    std::unique_lock lock{mutex_};
    if (!state_.running || !(state_.param.dir & PJMEDIA_DIR_CAPTURE)) return;

    capture_buffer_.resize(state_.param.samples_per_frame);
    pjmedia_frame frame = pjmedia_audio_frame(capture_buffer_, captured_);
    const size_t echo_delay = samples_in_ms(echo_delay_ms_, state_.param.clock_rate);
    for (int16_t& sample : capture_buffer_) {
        double heard = 0;
        if (microphone_position_ < microphone_.size()) heard = microphone_[microphone_position_++];
        if (captured_ >= echo_delay && captured_ - echo_delay < played_.size()) {
            heard += played_[captured_ - echo_delay] * echo_gain_;
        }
        sample = saturate_sample(heard);
        ++captured_;
    }
    lock.unlock();
    rec_cb_(user_data_, &frame);
}

void AudioDevice::run_in_real_time(void (AudioDevice::*pass_frame)()) {
    for (auto due = std::chrono::steady_clock::now(); !quitting_;) {
        (this->*pass_frame)();
        // A machine that cannot keep up slows the device down, and leaves others time for its
        // locks.
        due = std::max(due + kFrameTime, std::chrono::steady_clock::now() + kFrameTime / 20);
        std::this_thread::sleep_until(due);
    }
}

}  // namespace test
