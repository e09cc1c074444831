/*
 * Stores frames by sequence number and hands them out one per get, holding back enough of them to
 * bridge the bursts it has measured. A put places its frame in the framelist, may end the prefetch
 * and lengthens the run under way; a get takes the head, or answers that the buffer is filling or
 * empty. Both then pass through `update`, where a switch from puts to gets ends a burst. That
 * burst moves the burst level, and an adaptive prefetch with it, after which the chosen algorithm
 * may shed a frame. After a reset, several switches must pass before bursts are measured or frames
 * shed.
 */
#include "media/jbuf.h"

#include <algorithm>
#include <cstdio>

#include "framework/base/clock.h"
#include "framework/base/log.h"
#include "framework/base/math_stat.h"
#include "media/jb_framelist.h"

namespace {

// Capped by the framelist's `max_level`: a buffer of 10 frames begins with a prefetch of 8, one of
// 50 with 15.
constexpr int kDefaultPrefetch = 15;
constexpr int kMinShrinkGapMs = 200;
constexpr int kMaxBurstMs = 1000;
constexpr uint32_t kCutoffLogIntervalMs = 5000;

/// Switches between putting and getting that pass before any burst is believed.
constexpr int kInitCycles = 10;
/// Smaller bursts in a row that pass before the burst level comes down.
constexpr int kStableBursts = 20;

// The time in which the progressive algorithm sheds a surplus grows with the burst level.
constexpr int kProgressiveMinBurst = 1;
constexpr int kProgressiveMaxBurst = 100;
constexpr int kProgressiveMinMs = 2000;
constexpr int kProgressiveMaxMs = 10000;

enum class Operation { kNone = -1, kPut = 1, kGet = 2 };
enum class Status { kInitialising, kProcessing };

}  // namespace

struct pjmedia_jbuf {
    // Settings.
    char jb_name[32];
    unsigned jb_frame_size;
    int jb_frame_ptime;
    int jb_init_prefetch;  ///< not 0: the prefetch adapts
    int jb_min_prefetch;
    int jb_max_prefetch;
    int jb_max_burst;  ///< a longer run of puts follows an outage, and says nothing of jitter
    int jb_min_shrink_gap;
    pjmedia_jb_discard_algo jb_discard_algo;

    jb_framelist_t jb_framelist;

    // Bursts: runs of puts that no get interrupts.
    int jb_level;           ///< operations since the last switch between putting and getting
    // Set to 0 after each step down, so that the next step is judged by the bursts that came
    // since.
    int jb_max_hist_level;  ///< the longest burst since the burst level last came down
    int jb_stable_hist;     ///< bursts in a row that stayed below the burst level
    // Still names the previous operation while `next_frame` runs, since `update` changes it
    // afterwards.
    Operation jb_last_op;
    int jb_eff_level;  ///< the burst level
    int jb_prefetch;
    bool jb_prefetching;
    Status jb_status;
    int jb_init_cycle_cnt;

    // The schedule of the static and the progressive algorithm, in sequence numbers.
    int jb_discard_ref;
    // 0 while there is no surplus, which makes the next surplus begin a new schedule.
    int jb_discard_dist;

    // Statistics.
    pj_math_stat jb_delay;
    pj_math_stat jb_burst;
    uint32_t jb_lost;
    uint32_t jb_discard;
    uint32_t jb_empty;
    uint32_t jb_gets;
    uint32_t jb_puts;

    pj_timestamp jb_last_put_ts;
    pj_timestamp jb_last_get_ts;
    pj_timestamp jb_last_discard_ts;
    pj_timestamp jb_last_cutoff_log;
};

namespace {

// Signed, because callers subtract from it and the result may be negative.
int eff_size(const pjmedia_jbuf& jb) {
    return static_cast<int>(jb.jb_framelist.eff_size());
}

/// The burst level, or the burst under way when that is longer.
int current_burst(const pjmedia_jbuf& jb) {
    return std::max(jb.jb_eff_level, jb.jb_level);
}

// Each change of level restarts the count of shorter bursts, so two steps down are at least a full
// count apart. With a fixed prefetch the level still moves and steers the discarding, but the
// prefetch stays as it is. The clamp needs minimum <= maximum, which `pjmedia_jbuf_set_adaptive`
// checks.
void set_burst_level(pjmedia_jbuf& jb, int level) {
    jb.jb_eff_level = level;
    jb.jb_stable_hist = 0;
    if (jb.jb_init_prefetch != 0) {
        jb.jb_prefetch = std::clamp(level, jb.jb_min_prefetch, jb.jb_max_prefetch);
    }
}

/// The level rises with the first longer burst, and sinks by steps once they have stayed shorter.
void measure_burst(pjmedia_jbuf& jb) {
    pj_math_stat_update(&jb.jb_burst, jb.jb_level);
    jb.jb_max_hist_level = std::max(jb.jb_max_hist_level, jb.jb_level);

    if (jb.jb_level > jb.jb_eff_level) {
        // The cap leaves a fifth of the ring free: with 50 slots the level stops at 40, however
        // long the burst.
        set_burst_level(jb, std::min<int>(jb.jb_max_hist_level, jb.jb_framelist.max_level()));
    } else if (jb.jb_level == jb.jb_eff_level) {
        jb.jb_stable_hist = 0;
    } else if (++jb.jb_stable_hist > kStableBursts) {
        // A third of the way down to the longest recent burst, but at least one frame. After a
        // rise to 20 the maximum is 20 as well, so 21 bursts of 5 bring the level down by just 1,
        // to 19. The maximum then starts from 0, and 21 more such bursts take off (19 - 5) / 3 =
        // 4, which gives 15.
        const int step = std::max(1, (jb.jb_eff_level - jb.jb_max_hist_level) / 3);
        set_burst_level(jb, jb.jb_eff_level - step);
        jb.jb_max_hist_level = 0;
    }
}

/// Ends a run of operations. Returns whether the buffer is past its initialisation.
bool switch_direction(pjmedia_jbuf& jb, Operation operation) {
    jb.jb_last_op = operation;
    const bool burst_ended = operation == Operation::kGet;

    // The first operation after a reset counts as a switch too. If that is a put, the tenth switch
    // is a get and ends the initialisation; if it is a get, the tenth is a put, and the eleventh
    // ends it.
    if (jb.jb_status == Status::kInitialising && ++jb.jb_init_cycle_cnt >= kInitCycles &&
        burst_ended) {
        jb.jb_status = Status::kProcessing;
        // Puts may have piled up before the first gets. Cutting the run to the limit lets it pass
        // the test below, so that it is measured instead of being ignored as an outage.
        jb.jb_level = std::min(jb.jb_level, jb.jb_max_burst);
    }
    const bool processing = jb.jb_status == Status::kProcessing;
    if (processing && burst_ended && jb.jb_level <= jb.jb_max_burst) measure_burst(jb);
    // Also wipes the operation that caused the switch. For 3 puts and a get, the first put is
    // wiped, the other two count 2, and the get has added 1 before it ends the run: a burst of 3.
    jb.jb_level = 0;
    return processing;
}

/// A get long after the last put shows a late network; a put long after the last get, a sound
/// device that takes its frames in bursts. The buffer has to bridge either.
void measure_gap(pjmedia_jbuf& jb, Operation operation, pj_timestamp now) {
    // Gaps are counted in whole frame times, rounded down. With frames of 20 ms, 50 ms counts as 2
    // and 15 ms as 0, which is still an event in the histogram, while a gap of 0 ms is not
    // counted.
    if (operation == Operation::kPut) {
        const uint32_t ms = pj_elapsed_msec(jb.jb_last_get_ts, now);
        if (jb.jb_gets != 0 && ms > 0) jb.jb_framelist.count_put_gap(ms / jb.jb_frame_ptime);
        jb.jb_last_put_ts = now;
    } else {
        const uint32_t ms = pj_elapsed_msec(jb.jb_last_put_ts, now);
        if (jb.jb_puts != 0 && ms > 0) jb.jb_framelist.count_get_gap(ms / jb.jb_frame_ptime);
        jb.jb_last_get_ts = now;
    }
}

// Sheds at most one frame per `jb_min_shrink_gap` sequence numbers, speech or not. At a burst
// level of 4 it acts from the ninth frame on.
void discard_static(pjmedia_jbuf& jb) {
    if (eff_size(jb) <= 2 * current_burst(jb)) return;

    jb_framelist_t& list = jb.jb_framelist;
    // A sequence that starts again lower would make the distance negative and hold up discarding
    // until it caught up, so the reference moves down with it.
    jb.jb_discard_ref = std::min(jb.jb_discard_ref, list.origin());
    if (list.origin() - jb.jb_discard_ref < jb.jb_min_shrink_gap) return;

    jb.jb_discard += list.remove_head(1);
    jb.jb_discard_ref = list.origin();
}

// Grows in a straight line between the two ends: 2000 ms for a burst of 1 or less, 2000 + 8000 *
// 49 / 99 = 5959 ms for 50, and 10000 ms from 100 on.
int progressive_time_ms(int burst) {
    const int above_least =
        std::clamp(burst, kProgressiveMinBurst, kProgressiveMaxBurst) - kProgressiveMinBurst;
    return kProgressiveMinMs + (kProgressiveMaxMs - kProgressiveMinMs) * above_least /
                                   (kProgressiveMaxBurst - kProgressiveMinBurst);
}

void discard_progressive(pjmedia_jbuf& jb) {
    // The schedule is measured by the newest sequence number held, which puts move forward; gets
    // have nothing to add to it.
    if (jb.jb_last_op != Operation::kPut) return;

    const int burst = current_burst(jb);
    const int surplus = eff_size(jb) - burst;
    if (surplus <= 0) {
        jb.jb_discard_dist = 0;
        return;
    }

    jb_framelist_t& list = jb.jb_framelist;
    const int last = list.origin() + static_cast<int>(list.size()) - 1;
    // A new schedule starts at the newest frame, and so does one whose reference lies ahead of it
    // because the sequence fell back.
    if (jb.jb_discard_dist == 0 || last < jb.jb_discard_ref) jb.jb_discard_ref = last;
    // Worked out again on every put, so a growing surplus brings the due point nearer. With frames
    // of 20 ms, a burst of 10 and a surplus of 10, 2727 ms / 10 / 20 gives 13 frames; a surplus of
    // 20 would give 6, which the minimum of 10 overrides.
    jb.jb_discard_dist =
        std::max(progressive_time_ms(burst) / surplus / jb.jb_frame_ptime, jb.jb_min_shrink_gap);

    const int due = jb.jb_discard_ref + jb.jb_discard_dist;
    if (last < due) return;
    list.discard_inactive();
    // Moves on even if all frames were speech and none was marked, so the next attempt waits for
    // another distance. Counting from the due point, not from `last`, keeps the pace when sequence
    // numbers jump.
    jb.jb_discard_ref = std::max(due, list.origin());
}

void discard_prob_hist(pjmedia_jbuf& jb, pj_timestamp now) {
    jb_framelist_t& list = jb.jb_framelist;
    if (list.eff_size() <= list.target_level()) return;
    if (pj_elapsed_msec(jb.jb_last_discard_ts, now) < kMinShrinkGapMs) return;
    // The time is taken only on success: when everything held is speech, the next put or get tries
    // again at once.
    if (list.discard_inactive() == PJ_SUCCESS) jb.jb_last_discard_ts = now;
}

/// Follows every get, and every put that stored its frame.
void update(pjmedia_jbuf& jb, Operation operation) {
    // The switch comes first because the algorithms below use the burst level and the run it has
    // just updated. During initialisation a switch goes no further than this.
    if (operation != jb.jb_last_op && !switch_direction(jb, operation)) return;

    pj_timestamp now;
    if (jb.jb_discard_algo == PJMEDIA_JB_DISCARD_PROB_HIST) {
        // `now` is set for this algorithm alone, and no other may read it. Gaps within a run are
        // measured even during initialisation, before the check below.
        now = pj_get_timestamp();
        measure_gap(jb, operation, now);
    }
    if (jb.jb_status != Status::kProcessing) return;

    switch (jb.jb_discard_algo) {
        case PJMEDIA_JB_DISCARD_NONE: break;
        case PJMEDIA_JB_DISCARD_STATIC: discard_static(jb); break;
        case PJMEDIA_JB_DISCARD_PROGRESSIVE: discard_progressive(jb); break;
        case PJMEDIA_JB_DISCARD_PROB_HIST: discard_prob_hist(jb, now); break;
    }
}

pjmedia_jb_frame next_frame(pjmedia_jbuf& jb, std::span<uint8_t> buffer) {
    if (jb.jb_prefetching) {
        // The frames already held stay untouched; a later put ends the wait once enough have
        // gathered.
        ++jb.jb_empty;
        return {.type = PJMEDIA_JB_ZERO_PREFETCH_FRAME};
    }

    jb_framelist_t& list = jb.jb_framelist;
    // Must precede the size check and `take`, which expects a normal or missing frame at the head.
    // If nothing but discarded frames was held, the buffer now counts as empty.
    list.remove_discarded_head();
    if (list.size() == 0) {
        // Running dry starts the filling anew, so that one late frame does not leave the buffer on
        // the edge; a prefetch of 0 skips the wait.
        jb.jb_prefetching = jb.jb_prefetch != 0;
        ++jb.jb_empty;
        return {.type = PJMEDIA_JB_ZERO_EMPTY_FRAME};
    }

    // Sampled at the first get after a put, before the frame leaves: 4 frames of 20 ms make a
    // delay of 80 ms. Later gets of the same run would only record the buffer draining.
    if (jb.jb_last_op == Operation::kPut) {
        pj_math_stat_update(&jb.jb_delay, eff_size(jb) * jb.jb_frame_ptime);
    }
    const pjmedia_jb_frame frame = list.take(buffer);
    if (frame.type == PJMEDIA_JB_MISSING_FRAME) ++jb.jb_lost;
    return frame;
}

void log_cutoffs(pjmedia_jbuf& jb) {
    const pj_timestamp now = pj_get_timestamp();
    if (pj_elapsed_msec(jb.jb_last_cutoff_log, now) < kCutoffLogIntervalMs) return;
    jb.jb_last_cutoff_log = now;

    const prob_hist& get = jb.jb_framelist.prob_hist_get();
    const prob_hist& put = jb.jb_framelist.prob_hist_put();
    pj_log(4, "JB", "prob_hist cutoffs (50%%/95%%/99%%/100%%): get: %d/%d/%d/%d, put: %d/%d/%d/%d",
           get.cutoff(50), get.cutoff(95), get.cutoff(99), get.cutoff(100), put.cutoff(50),
           put.cutoff(95), put.cutoff(99), put.cutoff(100));
}

}  // namespace

pj_status_t pjmedia_jbuf_create(pj_pool_t* pool, const char* name, unsigned frame_size,
                                unsigned ptime, unsigned max_count, pjmedia_jbuf** jb) {
    // A `ptime` of 0 must be refused here, since the limits below and the gap measurement divide
    // by it.
    if (!pool || !name || !jb || frame_size == 0 || ptime == 0 || max_count == 0) return PJ_EINVAL;

    auto* made = pool->make<pjmedia_jbuf>();
    if (!made) return PJ_ENOMEM;
    if (const pj_status_t status = made->jb_framelist.init(pool, frame_size, max_count)) {
        return status;
    }

    std::snprintf(made->jb_name, sizeof made->jb_name, "%s", name);
    made->jb_frame_size = frame_size;
    made->jb_frame_ptime = static_cast<int>(ptime);
    made->jb_max_prefetch = static_cast<int>(made->jb_framelist.max_level());
    made->jb_prefetch = std::min(kDefaultPrefetch, made->jb_max_prefetch);
    // In sequence numbers: 10 for frames of 20 ms.
    made->jb_min_shrink_gap = kMinShrinkGapMs / made->jb_frame_ptime;
    // A second's worth of frames or three quarters of the buffer, whichever is more. At 20 ms that
    // is 50 for a buffer of 50 frames, and 75 for one of 100.
    made->jb_max_burst = static_cast<int>(std::max(kMaxBurstMs / ptime, max_count * 3 / 4));
    made->jb_discard_algo = PJMEDIA_JB_DISCARD_PROGRESSIVE;
    // Has to follow the prefetch, from which the reset decides whether the buffer starts by
    // filling.
    pjmedia_jbuf_reset(made);

    *jb = made;
    return PJ_SUCCESS;
}

// Frees nothing: the buffer's memory belongs to the pool it was made in.
void pjmedia_jbuf_destroy(pjmedia_jbuf* jb) {
    const pj_math_stat& delay = jb->jb_delay;
    const pj_math_stat& burst = jb->jb_burst;
    pj_log(4, jb->jb_name,
           "JB summary:\n"
           "  size=%u/eff=%d prefetch=%d level=%d\n"
           "  delay (min/max/avg/dev)=%d/%d/%d/%u ms\n"
           "  burst (min/max/avg/dev)=%d/%d/%d/%u frames\n"
           "  lost=%u discard=%u empty=%u gets=%u puts=%u",
           jb->jb_framelist.size(), eff_size(*jb), jb->jb_prefetch, jb->jb_eff_level, delay.min,
           delay.max, delay.mean, pj_math_stat_get_stddev(&delay), burst.min, burst.max, burst.mean,
           pj_math_stat_get_stddev(&burst), jb->jb_lost, jb->jb_discard, jb->jb_empty, jb->jb_gets,
           jb->jb_puts);
}

pj_status_t pjmedia_jbuf_set_adaptive(pjmedia_jbuf* jb, unsigned prefetch, unsigned min_prefetch,
                                      unsigned max_prefetch) {
    if (!jb || min_prefetch > max_prefetch || prefetch > max_prefetch ||
        max_prefetch > jb->jb_framelist.max_count()) {
        return PJ_EINVAL;
    }
    // May lie below the minimum, and then stays there until the burst level next changes and is
    // clamped. `jb_prefetching` is not touched; a buffer that is filling meets the new value at
    // its next stored put.
    jb->jb_prefetch = jb->jb_init_prefetch = static_cast<int>(prefetch);
    jb->jb_min_prefetch = static_cast<int>(min_prefetch);
    jb->jb_max_prefetch = static_cast<int>(max_prefetch);
    return PJ_SUCCESS;
}

pj_status_t pjmedia_jbuf_set_discard(pjmedia_jbuf* jb, pjmedia_jb_discard_algo algo) {
    if (!jb || algo < PJMEDIA_JB_DISCARD_NONE || algo > PJMEDIA_JB_DISCARD_PROB_HIST) {
        return PJ_EINVAL;
    }
    jb->jb_discard_algo = algo;
    return PJ_SUCCESS;
}

// The burst level and the prefetch are kept, so the buffer fills to the same depth as before. A
// discard distance of 0 makes the progressive algorithm take a new reference in the new sequence.
void pjmedia_jbuf_reset(pjmedia_jbuf* jb) {
    jb->jb_level = 0;
    jb->jb_last_op = Operation::kNone;
    jb->jb_stable_hist = 0;
    jb->jb_status = Status::kInitialising;
    jb->jb_init_cycle_cnt = 0;
    jb->jb_max_hist_level = 0;
    jb->jb_prefetching = jb->jb_prefetch != 0;
    jb->jb_discard_dist = 0;
    jb->jb_framelist.reset();
}

bool pjmedia_jbuf_put_frame3(pjmedia_jbuf* jb, std::span<const uint8_t> frame, uint32_t bit_info,
                             int seq, uint32_t ts) {
    jb_framelist_t& list = jb->jb_framelist;
    const int size_before = eff_size(*jb);
    ++jb->jb_puts;

    pj_status_t status = PJ_SUCCESS;
    while ((status = list.put_at(seq, frame, bit_info, ts)) == PJ_ETOOMANY) {
        // Frees just enough slots to bring `seq` within reach. With 50 slots and origin 100 the
        // last reachable number is 149, so 155 asks for 155 - 100 - 50 + 1 = 6 to go. The put is
        // then tried again, as fewer may have been dropped.
        jb->jb_discard += list.remove_head(seq - list.origin() - list.max_count() + 1);
    }
    if (status != PJ_SUCCESS) {
        // A refused frame counts as a put and a discard, but neither lengthens the run nor reaches
        // `update`.
        ++jb->jb_discard;
        return false;
    }

    if (eff_size(*jb) >= jb->jb_prefetch) jb->jb_prefetching = false;
    // A frame that leaves a hole before it adds the missing ones as well. The least is 1, as a
    // frame that fills a hole, or pushes others out, may not raise the size at all.
    jb->jb_level += std::max(eff_size(*jb) - size_before, 1);
    update(*jb, Operation::kPut);
    return true;
}

pjmedia_jb_frame pjmedia_jbuf_get_frame2(pjmedia_jbuf* jb, std::span<uint8_t> buffer) {
    // Runs before `update`, because it needs to know whether the previous operation was a put.
    const pjmedia_jb_frame frame = next_frame(*jb, buffer);
    ++jb->jb_level;
    update(*jb, Operation::kGet);
    ++jb->jb_gets;
    return frame;
}

pj_status_t pjmedia_jbuf_get_state(pjmedia_jbuf* jb, pjmedia_jb_state* state) {
    if (!jb || !state) return PJ_EINVAL;

    // The braces below refuse an implicit narrowing from `int` to `uint32_t`.
    const auto word = [](int value) { return static_cast<uint32_t>(value); };
    const jb_framelist_t& list = jb->jb_framelist;
    const bool by_histogram = jb->jb_discard_algo == PJMEDIA_JB_DISCARD_PROB_HIST;
    *state = {
        .frame_size = jb->jb_frame_size,
        .min_prefetch = word(jb->jb_min_prefetch),
        .max_prefetch = word(jb->jb_max_prefetch),
        .burst = word(jb->jb_eff_level),
        .prefetch = word(jb->jb_prefetch),
        .size = list.eff_size(),
        .avg_delay = word(jb->jb_delay.mean),
        .min_delay = word(jb->jb_delay.min),
        .max_delay = word(jb->jb_delay.max),
        .last_delay = word(jb->jb_delay.last),
        .dev_delay = pj_math_stat_get_stddev(&jb->jb_delay),
        .avg_burst = word(jb->jb_burst.mean),
        .min_burst = word(jb->jb_burst.min),
        .max_burst = word(jb->jb_burst.max),
        .last_burst = word(jb->jb_burst.last),
        .dev_burst = pj_math_stat_get_stddev(&jb->jb_burst),
        .lost = jb->jb_lost,
        .discard = jb->jb_discard,
        .empty = jb->jb_empty,
        .target_size = by_histogram ? list.target_level() : word(current_burst(*jb)),
        .shrink_discard = list.shrink_discard(),
    };
    if (by_histogram) log_cutoffs(*jb);
    return PJ_SUCCESS;
}

unsigned pjmedia_jbuf_get_prefetch(const pjmedia_jbuf* jb) {
    return static_cast<unsigned>(jb->jb_prefetch);
}
