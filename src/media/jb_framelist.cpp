#include "media/jb_framelist.h"

#include <algorithm>
#include <array>

#include "framework/base/log.h"

namespace {

constexpr int kNoOrigin = -9999;

// A frame further behind or ahead than this belongs to a sequence that has started anew.
constexpr int64_t kMaxMisorder = 100;
constexpr int64_t kMaxDropout = 3000;

// The configurations of 20 ms frames with a SILK layer: SILK at narrow, medium and wide band, and
// hybrid at super-wide and full band. In a mono packet of one such frame, the first coded bit is
// the encoder's voice-activity flag.
constexpr std::array<uint8_t, 5> kSilkConfigs = {1, 5, 9, 13, 15};
constexpr unsigned kConfigShift = 3;
constexpr uint8_t kStereoAndFrameCount = 0x07;
constexpr uint8_t kVoiceActivityFlag = 0x80;

bool is_one_mono_silk_frame(uint8_t toc) {
    return (toc & kStereoAndFrameCount) == 0 &&
           std::ranges::count(kSilkConfigs, toc >> kConfigShift) != 0;
}

bool is_active_speech(std::span<const uint8_t> frame) {
    if (frame.empty()) return false;
    if (!is_one_mono_silk_frame(frame[0])) {
        pj_log(4, "jb", "Warning: discarding non-Opus frames, toc: 0x%x", frame[0]);
        return false;
    }
    return frame.size() > 1 && (frame[1] & kVoiceActivityFlag) != 0;
}

}  // namespace

pj_status_t jb_framelist_t::init(pj_pool_t* pool, uint32_t frame_size, uint32_t max_count) {
    frame_size_ = frame_size;
    content_ = pool->make_array<uint8_t>(size_t{frame_size} * max_count);
    slots_ = pool->make_array<Slot>(max_count);
    const auto bins = pool->make_array<uint32_t>(size_t{2} * max_count);
    if (content_.empty() || slots_.empty() || bins.empty()) return PJ_ENOMEM;

    prob_hist_get_ = prob_hist(bins.first(max_count));
    prob_hist_put_ = prob_hist(bins.last(max_count));
    reset();
    return PJ_SUCCESS;
}

void jb_framelist_t::reset() {
    head_ = 0;
    origin_ = kNoOrigin;
    size_ = 0;
    discarded_num_ = 0;
    std::ranges::fill(slots_, Slot{});
    prob_hist_get_.clear();
    prob_hist_put_.clear();
    target_level_ = max_level();
}

pj_status_t jb_framelist_t::put_at(int seq, std::span<const uint8_t> frame, uint32_t bit_info,
                                   uint32_t ts) {
    if (frame.size() > frame_size_) return PJ_ETOOBIG;

    if (seq < origin_) {
        if (int64_t{origin_} - seq < kMaxMisorder) return PJ_ETOOSMALL;
        origin_ = seq - static_cast<int>(size_);  // what is held plays out first
    }
    if (const int64_t ahead = int64_t{seq} - origin_; size_ > 0 && ahead >= max_count()) {
        if (ahead <= kMaxDropout) return PJ_ETOOMANY;
        reset();
    }
    if (size_ == 0) origin_ = seq;

    const auto distance = static_cast<uint32_t>(seq - origin_);
    const uint32_t index = index_at(distance);
    if (slots_[index].frame_type != PJMEDIA_JB_MISSING_FRAME) return PJ_EEXISTS;

    slots_[index] = {PJMEDIA_JB_NORMAL_FRAME, static_cast<uint32_t>(frame.size()), bit_info, ts};
    std::ranges::copy(frame, content_at(index).begin());
    size_ = std::max(size_, distance + 1);
    return PJ_SUCCESS;
}

pjmedia_jb_frame jb_framelist_t::take(std::span<uint8_t> content) {
    const Slot& slot = slots_[head_];
    const pjmedia_jb_frame frame{.type = slot.frame_type,
                                 .content = content.first(slot.content_len),
                                 .bit_info = slot.bit_info,
                                 .ts = slot.ts,
                                 .seq = origin_};
    std::ranges::copy(content_at(head_), content.begin());
    remove_head(1);
    return frame;
}

uint32_t jb_framelist_t::remove_head(uint32_t count) {
    count = std::min(count, size_);
    for (uint32_t i = 0; i < count; ++i) {
        if (slots_[head_].frame_type == PJMEDIA_JB_DISCARDED_FRAME) --discarded_num_;
        slots_[head_] = {};
        head_ = index_at(1);
    }
    origin_ += static_cast<int>(count);
    size_ -= count;
    return count;
}

void jb_framelist_t::remove_discarded_head() {
    while (slots_[head_].frame_type == PJMEDIA_JB_DISCARDED_FRAME) remove_head(1);
}

pj_status_t jb_framelist_t::discard_inactive() {
    for (uint32_t distance = 0; distance < size_; ++distance) {
        const uint32_t index = index_at(distance);
        pjmedia_jb_frame_type& type = slots_[index].frame_type;
        if (type == PJMEDIA_JB_DISCARDED_FRAME || is_active_speech(content_at(index))) continue;

        type = PJMEDIA_JB_DISCARDED_FRAME;
        ++discarded_num_;
        ++shrink_discard_;
        return PJ_SUCCESS;
    }
    return PJ_ENOTFOUND;
}

std::span<uint8_t> jb_framelist_t::content_at(uint32_t index) const {
    return content_.subspan(size_t{index} * frame_size_, slots_[index].content_len);
}

void jb_framelist_t::count_gap(prob_hist& histogram, uint32_t& cutoff, uint32_t gap) {
    histogram.add(gap);
    cutoff = std::min(max_level(), histogram.extent());
    target_level_ = std::max(cutoff_get_, cutoff_put_) + 1;
}
