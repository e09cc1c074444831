// Records the microphone into a mono Ogg Opus file (RFC 7845), one packet for each 20 ms. Pages
// reach the file as they close, at least every 400 ms of audio, so that an app killed while
// recording leaves a note that plays. A stopped note plays exactly as long as what was captured,
// to its last sample.
//
// One thread at a time drives it: `prepare`, then `start` and `stop` in pairs. Between those two,
// the file, the encoder and all that describes them belong to the capture thread; there is no lock.
// Failures are logged and reported as false.
#pragma once

#include <opus.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_recorder.h"
#include "voice_notes/ogg_file.h"

class OpusRecorder {
public:
    /// Notes are recorded at 16 kHz; other rates are there to test the encoder at them.
    explicit OpusRecorder(std::string path, int32_t sample_rate = tl_audio::kDefaultSampleRate);
    /// Finishes a recording that is still running.
    ~OpusRecorder();

    bool prepare();
    /// Starts the file afresh. False, with nothing changed, while recording, and also after a start
    /// that failed, until `stop`.
    bool start();
    /// False when it was not recording, when it stopped before the first frame had been captured,
    /// or when the microphone or the file failed on the way.
    bool stop();

    /// The record callback. After its first failure it ignores all further frames.
    void onAudioFrame(const int16_t* samples, int32_t count);

private:
    /// The longest packet that takes a single lacing value.
    static constexpr size_t kMaxPacketSize = 254;

    struct Packet {
        std::array<uint8_t, kMaxPacketSize> bytes;
        size_t size;
        int64_t granule_position;
    };

    bool create_encoder();
    bool writeHeaders();
    bool encode(const int16_t* samples, int32_t count);
    bool write_held_packet(bool is_last);
    bool finish_stream();

    OggFile file_;
    std::unique_ptr<OpusEncoder, void (*)(OpusEncoder*)> encoder_{nullptr, opus_encoder_destroy};
    /// In samples at 48 kHz, as the granule positions of the file count: from the stream's start,
    /// the encoder's look-ahead included.
    int64_t granule_position_ = 0;
    int64_t pre_skip_ = 0;  ///< the look-ahead at 48 kHz
    /// The newest packet waits here, since only the next event tells whether it is the last.
    std::optional<Packet> held_;
    bool failed_ = false;
    tl_audio::AudioRecorder recorder_;
};
