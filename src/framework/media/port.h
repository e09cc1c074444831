// A media port is anything that audio frames are put into or taken from: a stream, a tone, a
// recording, the conference bridge. Whoever drives a port sets its pace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "framework/base/status.h"
#include "framework/media/types.h"

enum pjmedia_frame_type {
    PJMEDIA_FRAME_TYPE_NONE,      ///< time passed, but there is no audio
    PJMEDIA_FRAME_TYPE_AUDIO,     ///< PCM samples, or one codec frame
    PJMEDIA_FRAME_TYPE_EXTENDED,  ///< codec frames of a port whose format is not PCM
};

/// A view of one frame; the buffer is the caller's.
struct pjmedia_frame {
    pjmedia_frame_type type;
    void* buf;
    size_t size;         ///< bytes; for `get_frame`, the room on entry and the content on return
    uint64_t timestamp;  ///< in samples
    uint32_t bit_info;

    std::span<int16_t> samples() const {
        return {static_cast<int16_t*>(buf), size / sizeof(int16_t)};
    }
    std::span<uint8_t> bytes() const { return {static_cast<uint8_t*>(buf), size}; }
};

inline pjmedia_frame pjmedia_audio_frame(std::span<int16_t> samples, uint64_t timestamp = 0) {
    return {PJMEDIA_FRAME_TYPE_AUDIO, samples.data(), samples.size_bytes(), timestamp};
}

struct pjmedia_audio_format {
    unsigned clock_rate;
    unsigned channel_count;
    unsigned samples_per_frame;  ///< of all channels together
    unsigned bits_per_sample;
    pjmedia_format_id id;

    unsigned frame_time_ms() const { return samples_per_frame * 1000 / channel_count / clock_rate; }

    /// Whether this is mono 16-bit PCM with a rate and a frame size: all that the bridge, the tones
    /// and the echo cancellers work on.
    bool is_mono_pcm() const {
        return id == PJMEDIA_FORMAT_L16 && channel_count == 1 && bits_per_sample == 16 &&
               clock_rate > 0 && samples_per_frame > 0;
    }
};

struct pjmedia_port_info {
    char name[33];
    pjmedia_audio_format fmt;
};

/// Derive from it, or keep the owner in `port_data`. Either operation may be missing.
struct pjmedia_port {
    pjmedia_port_info info;
    void* port_data;
    pj_status_t (*put_frame)(pjmedia_port* port, pjmedia_frame* frame);
    pj_status_t (*get_frame)(pjmedia_port* port, pjmedia_frame* frame);
};

/// A longer name is cut.
void pjmedia_port_info_init(pjmedia_port_info* info, const char* name,
                            const pjmedia_audio_format& format);

/// A port without the operation gives `PJ_EINVALIDOP` and a frame of type none.
pj_status_t pjmedia_port_get_frame(pjmedia_port* port, pjmedia_frame* frame);

/// A port without the operation gives `PJ_EINVALIDOP`.
pj_status_t pjmedia_port_put_frame(pjmedia_port* port, pjmedia_frame* frame);

/// Takes a frame from the port and says whether it was audio. Whatever the port leaves unfilled is
/// silence: all of it if the port fails, or is null.
bool pjmedia_port_read_audio(pjmedia_port* port, std::span<int16_t> samples, uint64_t timestamp);
