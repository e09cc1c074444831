/*
 * Copies a clip into one pool allocation cut into three equal spans, and scales the second by a
 * rising gain.
 */
#include "call/sound_clip.h"

#include <algorithm>
#include <cstring>

namespace tl_call {

pj_status_t SoundClip::load(pj_pool_t& pool, std::span<const uint8_t> bytes) {
    if (!raw.empty()) return PJ_EEXISTS;

    const size_t count = bytes.size() / sizeof(int16_t);
    const std::span<int16_t> all = pool.make_array<int16_t>(3 * count);
    if (all.empty()) return PJ_ENOMEM;
    raw = all.first(count);
    faded_in = all.subspan(count, count);
    silent = all.last(count);

    std::memcpy(raw.data(), bytes.data(), raw.size_bytes());
    std::ranges::copy(raw, faded_in.begin());
    apply_fade_in(faded_in);
    return PJ_SUCCESS;
}

void apply_fade_in(std::span<int16_t> samples) {
    const int64_t count = std::ssize(samples);
    int64_t index = 0;
    // Four samples of 1000 become 0, 250, 500 and 750. An empty span never reaches the division by
    // its count.
    for (int16_t& sample : samples) sample = static_cast<int16_t>(index++ * sample / count);
}

}  // namespace tl_call
