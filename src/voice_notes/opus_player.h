// Plays a mono Ogg Opus file. Positions and lengths are in samples at 48 kHz.
//
// Any thread may call it. At the end of the file it stops and rewinds by itself, on the audio
// thread. Failures are logged and reported as false, or as a length of 0.
#pragma once

#include <opusfile.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "audio/audio_player.h"

class OpusPlayer {
public:
    static constexpr int32_t kSampleRate = 48000;
    /// A damaged file may report a hole in it at every packet. Past this many in one buffer, the
    /// rest of the buffer is silence, and the next one goes on, so the audio thread keeps its pace.
    static constexpr int kMostHolesPerBuffer = 8;

    explicit OpusPlayer(std::string path);
    /// Stops the sound first.
    ~OpusPlayer();

    /// Opens the file. Called again, it stops and opens the file anew.
    bool prepare();
    bool start();
    bool resume() { return start(); }
    /// False when it is not playing.
    bool pause();
    /// Pauses and rewinds. False, with no rewind, when it is not playing.
    bool stop();
    bool seek(uint32_t target);

    /// Counts what has been handed to the audio device. When a pause or a stop has returned, all
    /// of that has been heard. Never waits for the decoder.
    uint32_t getCurrentPosition() const { return position_; }
    /// The length of what plays: every link of the file, up to one that is not mono.
    uint32_t getLength() const;
    /// Never waits for the decoder. At the end of the file it turns false once the last buffer has
    /// been handed to the audio device.
    bool isPlaying() const;

    /// The play callback. It gives a full buffer, or at the end none.
    int32_t onAudioFrame(int16_t* samples, int32_t count);

private:
    struct Decoded {
        size_t samples;
        int holes;
    };

    bool open_locked();
    bool seek_locked(uint32_t target);
    Decoded decode_locked(std::span<int16_t> buffer);
    void decode_packet_locked(int& holes);

    const std::string path_;

    /// Lets one app thread at a time start or stop the player. The audio thread never takes it.
    std::mutex control_mutex_;

    /// Guards the fields below. The audio thread holds it for a whole callback, its own stop
    /// and rewind included, so an app thread must never start or stop the player while holding it.
    /// The queries do not take it.
    mutable std::mutex decoder_mutex_;
    std::unique_ptr<OggOpusFile, void (*)(OggOpusFile*)> decoder_{nullptr, op_free};
    bool at_end_ = false;  ///< nothing more can be played before the next seek
    /// The longest packet, 120 ms of mono, decoded and not yet played.
    std::array<int16_t, 5760> packet_{};
    std::span<const int16_t> decoded_;

    std::atomic<uint32_t> position_ = 0;
    tl_audio::AudioPlayer player_;
};
