// The Opus codec of calls, as a factory for the endpoint's codec manager.
//
// A packet carries up to `frm_per_pkt` frames. While one is being collected, and during DTX,
// `encode` gives a frame of type none and size 1; a packet bears the time stamp of its first frame,
// so a pause that DTX left out shows as a gap between one packet's end and the next one's start.
// With `dec_fec`, `decode` runs one frame behind, so that a lost frame can be rebuilt from the
// next.
//
// Format parameters, as decimal text; a value out of range is ignored:
//
//   encoder_complexity  1 to 10          open
//   cbr                 0 or 1           open and modify
//   auto_bitrate        0 or 1           open (1 if absent) and modify (0 if absent)
//   packet_loss_perc    0 to 100         modify
//   decoder_gain        -32768 to 32767  open; in 1/256 dB
//
// One thread may encode, one parse and one decode, while any other modifies or asks for statistics.
// Nothing is allocated after `open`.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "framework/base/status.h"
#include "framework/media/endpoint.h"

/// Only the frame length is looked at; the other words are reserved.
struct pjmedia_codec_opus_config {
    std::array<uint32_t, 3> reserved_head;
    uint32_t frame_ms;  ///< 20 or 30
    std::array<uint32_t, 3> reserved_tail;
};

void pjmedia_codec_opus_config_default(pjmedia_codec_opus_config* config);

/// Registers the factory, unless it already is. One thread at a time registers and unregisters.
pj_status_t pjmedia_codec_opus_init(pjmedia_endpt* endpt);

/// The same, after checking the configuration. Null stands for the default.
pj_status_t pjmedia_codec_opus_init2(pjmedia_endpt* endpt, const pjmedia_codec_opus_config* config);

/// Unregisters the factory, as destroying the endpoint does. Its codecs must have been returned.
pj_status_t pjmedia_codec_opus_deinit();

/// Sees every encoded frame, on the encoding thread.
using pjmedia_codec_opus_packet_hook = void (*)(std::span<const uint8_t> packet,
                                                unsigned samples_per_frame);

/// For all codecs, from their next frame on. Null removes it.
void pjmedia_codec_opus_set_packet_hook(pjmedia_codec_opus_packet_hook hook);

/// How long a packet plays, in samples at `clock_rate`; 0 for one that is malformed.
unsigned pjmedia_codec_opus_packet_samples(std::span<const uint8_t> packet, unsigned clock_rate);
