// The adaptive jitter buffer. It holds a stream's frames between the network and the decoder, puts
// them in order, and sheds delay that the network no longer calls for.
//
// It has no lock of its own, and allocates nothing after its creation.
#pragma once

#include <cstdint>
#include <span>

#include "framework/base/pool.h"
#include "framework/base/status.h"

struct pjmedia_jbuf;

enum pjmedia_jb_frame_type {
    PJMEDIA_JB_MISSING_FRAME = 0,  ///< later frames have come, but this one has not
    PJMEDIA_JB_NORMAL_FRAME = 1,
    PJMEDIA_JB_ZERO_PREFETCH_FRAME = 2,  ///< the buffer is still filling
    PJMEDIA_JB_ZERO_EMPTY_FRAME = 3,
    PJMEDIA_JB_DISCARDED_FRAME = 1024,  ///< marks a slot; never handed out
};

/// How surplus delay is shed.
enum pjmedia_jb_discard_algo : int {
    PJMEDIA_JB_DISCARD_NONE = 0,
    /// The oldest frame, while more than twice the burst level is held.
    PJMEDIA_JB_DISCARD_STATIC = 1,
    /// Inactive frames, the sooner the further the buffer is above the burst level.
    PJMEDIA_JB_DISCARD_PROGRESSIVE = 2,
    /// An inactive frame every 200 ms, while more is held than the longest recent gap between a put
    /// and a get calls for.
    PJMEDIA_JB_DISCARD_PROB_HIST = 3,
};

/// What a get hands out. Only a normal frame has content.
struct pjmedia_jb_frame {
    pjmedia_jb_frame_type type;
    std::span<uint8_t> content;
    uint32_t bit_info;
    uint32_t ts;
    int seq;
};

/// Delays are in ms, `frame_size` in bytes, all else in frames.
struct pjmedia_jb_state {
    uint32_t frame_size;
    uint32_t min_prefetch;
    uint32_t max_prefetch;

    uint32_t burst;
    uint32_t prefetch;
    uint32_t size;  ///< without the frames marked as discarded

    uint32_t avg_delay;
    uint32_t min_delay;
    uint32_t max_delay;
    uint32_t last_delay;
    uint32_t dev_delay;

    uint32_t avg_burst;
    uint32_t min_burst;
    uint32_t max_burst;
    uint32_t last_burst;
    uint32_t dev_burst;

    uint32_t lost;
    uint32_t discard;  ///< too late, duplicate, or pushed out of a full buffer
    uint32_t empty;    ///< gets that had nothing to hand out
    uint32_t target_size;
    uint32_t shrink_discard;  ///< inactive frames left out to shorten the delay
};

/// A buffer of `max_count` frames, each `ptime` ms long and at most `frame_size` bytes. It lives in
/// the pool, and begins with the progressive algorithm and a fixed prefetch.
pj_status_t pjmedia_jbuf_create(pj_pool_t* pool, const char* name, unsigned frame_size,
                                unsigned ptime, unsigned max_count, pjmedia_jbuf** jb);

/// Logs the summary.
void pjmedia_jbuf_destroy(pjmedia_jbuf* jb);

/// Lets the prefetch follow the burst level between two limits. An initial prefetch of 0 means that
/// the buffer never waits to fill.
pj_status_t pjmedia_jbuf_set_adaptive(pjmedia_jbuf* jb, unsigned prefetch, unsigned min_prefetch,
                                      unsigned max_prefetch);

pj_status_t pjmedia_jbuf_set_discard(pjmedia_jbuf* jb, pjmedia_jb_discard_algo algo);

/// Forgets the frames and what was learnt of the network, but keeps the counters.
void pjmedia_jbuf_reset(pjmedia_jbuf* jb);

/// Stores a frame, and says whether it could. One that is too late, a duplicate or longer than
/// `frame_size` is discarded; a full buffer drops its oldest frames to make room.
bool pjmedia_jbuf_put_frame3(pjmedia_jbuf* jb, std::span<const uint8_t> frame, uint32_t bit_info,
                             int seq, uint32_t ts);

inline bool pjmedia_jbuf_put_frame2(pjmedia_jbuf* jb, std::span<const uint8_t> frame,
                                    uint32_t bit_info, int seq) {
    return pjmedia_jbuf_put_frame3(jb, frame, bit_info, seq, 0);
}

/// Takes the next frame. Its content goes into `buffer`, which has room for `frame_size` bytes.
pjmedia_jb_frame pjmedia_jbuf_get_frame2(pjmedia_jbuf* jb, std::span<uint8_t> buffer);

/// Also logs the histograms' cut-offs, at most every 5 s.
pj_status_t pjmedia_jbuf_get_state(pjmedia_jbuf* jb, pjmedia_jb_state* state);

/// The state's `prefetch` alone, which logs nothing.
unsigned pjmedia_jbuf_get_prefetch(const pjmedia_jbuf* jb);
