// The jitter buffer's store: a ring of slots ordered by sequence number, with the two histograms of
// gaps that say how many frames it should hold. Both start afresh when the sequence does.
#pragma once

#include <cstdint>
#include <span>

#include "framework/base/pool.h"
#include "framework/base/status.h"
#include "media/jbuf.h"
#include "media/prob_hist.h"

class jb_framelist_t {
public:
    struct Slot {
        pjmedia_jb_frame_type frame_type;
        uint32_t content_len;
        uint32_t bit_info;
        uint32_t ts;
    };

    pj_status_t init(pj_pool_t* pool, uint32_t frame_size, uint32_t max_count);
    void reset();

    /// Stores a frame, or says why not: PJ_ETOOSMALL (too late), PJ_EEXISTS (a duplicate),
    /// PJ_ETOOMANY (beyond the ring's reach) or PJ_ETOOBIG (longer than a slot).
    pj_status_t put_at(int seq, std::span<const uint8_t> frame, uint32_t bit_info, uint32_t ts);

    /// Takes the oldest frame, normal or missing, after `remove_discarded_head` has left one.
    pjmedia_jb_frame take(std::span<uint8_t> content);

    /// Drops up to `count` of the oldest frames and returns how many it did.
    uint32_t remove_head(uint32_t count);
    void remove_discarded_head();

    /// Marks as discarded the oldest frame that is not active speech, so that shortening the delay
    /// costs no syllable. PJ_ENOTFOUND when all are speech.
    pj_status_t discard_inactive();

    /// Counts a put that came `gap` frame times after the last get, or the other way round.
    void count_put_gap(uint32_t gap) { count_gap(prob_hist_put_, cutoff_put_, gap); }
    void count_get_gap(uint32_t gap) { count_gap(prob_hist_get_, cutoff_get_, gap); }

    uint32_t max_count() const { return static_cast<uint32_t>(slots_.size()); }
    /// The most that any level may ask for; the rest of the ring is room for bursts.
    uint32_t max_level() const { return max_count() * 4 / 5; }
    uint32_t size() const { return size_; }
    uint32_t eff_size() const { return size_ - discarded_num_; }
    int origin() const { return origin_; }
    uint32_t shrink_discard() const { return shrink_discard_; }
    uint32_t target_level() const { return target_level_; }
    const prob_hist& prob_hist_get() const { return prob_hist_get_; }
    const prob_hist& prob_hist_put() const { return prob_hist_put_; }

private:
    uint32_t index_at(uint32_t distance) const { return (head_ + distance) % max_count(); }
    std::span<uint8_t> content_at(uint32_t index) const;
    void count_gap(prob_hist& histogram, uint32_t& cutoff, uint32_t gap);

    uint32_t frame_size_ = 0;
    std::span<uint8_t> content_;
    std::span<Slot> slots_;
    prob_hist prob_hist_get_;
    prob_hist prob_hist_put_;

    uint32_t head_ = 0;
    uint32_t size_ = 0;  ///< missing and discarded frames included
    uint32_t discarded_num_ = 0;
    int origin_ = 0;  ///< the sequence number at `head_`
    uint32_t shrink_discard_ = 0;
    uint32_t cutoff_get_ = 0;
    uint32_t cutoff_put_ = 0;
    uint32_t target_level_ = 0;
};
