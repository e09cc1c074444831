// A sound device for tests: its microphone plays given samples and its speaker records. While it
// exists it is the registry's driver. It has one stream at a time, which must be gone before it is.
// Link `test_audio_device`.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "framework/media/audio_device.h"
#include "tests/support/audio.h"

namespace test {

class AudioDevice {
public:
    enum class Pace {
        stepped,    ///< frames pass only in `step`
        real_time,  ///< a capture thread and a playback thread each pass a frame every 20 ms
    };

    /// What the stream has been told.
    struct State {
        bool open;
        bool running;
        unsigned streams_created;
        unsigned starts;
        pjmedia_aud_param param;  ///< its flags and tail follow the echo settings
        unsigned volume;
        pjmedia_aud_dev_route route;
    };

    /// Only the capabilities in `caps` can be read or set. Every request is noted all the same.
    explicit AudioDevice(Pace pace = Pace::stepped, unsigned caps = 0);
    ~AudioDevice();

    /// Plays and then captures that many frames, on this thread, while the stream is running.
    void step(size_t frames = 1);

    /// From now on the microphone hears these samples, at the stream's rate, and then silence.
    void play_into_microphone(Samples samples);

    /// The microphone also hears the speaker, that much later and that much louder.
    void set_echo(unsigned delay_ms, double gain_db);

    /// All that the speaker has played since it was last cleared.
    Samples speaker() const;
    void clear_speaker();

    /// The next `count` of these fail with -1.
    void fail_creations(unsigned count);
    void fail_starts(unsigned count);

    State state() const;

private:
    struct Driver;

    void play_frame();
    void capture_frame();
    void run_in_real_time(void (AudioDevice::*pass_frame)());

    const unsigned caps_;

    // Each is held while its direction's callback runs, so that stopping can wait for it.
    std::recursive_mutex playing_;
    std::recursive_mutex capturing_;
    Samples play_buffer_;
    Samples capture_buffer_;

    mutable std::mutex mutex_;  ///< guards what follows, up to the threads
    State state_{};
    pjmedia_aud_rec_cb rec_cb_ = nullptr;
    pjmedia_aud_play_cb play_cb_ = nullptr;
    void* user_data_ = nullptr;
    unsigned creations_to_fail_ = 0;
    unsigned starts_to_fail_ = 0;
    Samples microphone_;
    size_t microphone_position_ = 0;
    size_t captured_ = 0;
    Samples played_;
    size_t cleared_ = 0;
    unsigned echo_delay_ms_ = 0;
    double echo_gain_ = 0;

    std::atomic<bool> quitting_{false};
    std::thread playback_thread_;
    std::thread capture_thread_;
};

}  // namespace test
