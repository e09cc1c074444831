#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "framework/media/delay_buffer.h"
#include "framework/media/echo_backend.h"
#include "framework/media/samples.h"

namespace {

/// A device holds at least one frame on the way out and one on the way in, so no echo comes sooner.
/// Holding the reference back by as much saves the filter's taps for the time in which it can come.
constexpr size_t kDeviceDelayFrames = 2;
constexpr unsigned kMaxPlayedDelayMs = 180;

struct SpeexDeleter {
    void operator()(SpeexEchoState* filter) const { speex_echo_state_destroy(filter); }
    void operator()(SpeexPreprocessState* state) const { speex_preprocess_state_destroy(state); }
};

struct SpeexAec {
    SpeexAec(unsigned clock_rate, unsigned samples_per_frame, unsigned tail_ms)
        : clock_rate(clock_rate),
          taps(std::max<size_t>(samples_in_ms(tail_ms, clock_rate), samples_per_frame)),
          played(clock_rate, samples_per_frame, kMaxPlayedDelayMs,
                 pjmedia_delay_buf::kTimeStretching),
          reference((kDeviceDelayFrames + 1) * samples_per_frame),
          filtered(samples_per_frame) {}

    const unsigned clock_rate;
    const size_t taps;

    /// All that the playback thread touches: the library's state is the capture thread's alone.
    pjmedia_delay_buf played;

    std::vector<int16_t> reference;  ///< the last played frames, oldest first
    std::vector<int16_t> filtered;
    std::unique_ptr<SpeexEchoState, SpeexDeleter> filter;
    std::unique_ptr<SpeexPreprocessState, SpeexDeleter> suppressor;
};

/// Also serves as the reset, which the library's preprocessor lacks. A failure changes nothing.
bool start_afresh(SpeexAec& aec) {
    int rate = static_cast<int>(aec.clock_rate);
    const int frame_size = static_cast<int>(aec.filtered.size());
    decltype(aec.filter) filter{speex_echo_state_init(frame_size, static_cast<int>(aec.taps))};
    decltype(aec.suppressor) suppressor{speex_preprocess_state_init(frame_size, rate)};
    if (!filter || !suppressor) return false;

    speex_echo_ctl(filter.get(), SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    speex_preprocess_ctl(suppressor.get(), SPEEX_PREPROCESS_SET_ECHO_STATE, filter.get());
    aec.suppressor = std::move(suppressor);
    aec.filter = std::move(filter);
    return true;
}

pj_status_t create(pj_pool_t* pool, unsigned clock_rate, unsigned /*channel_count*/,
                   unsigned samples_per_frame, unsigned tail_ms, uint32_t /*options*/,
                   void** state) {
    auto* aec = pool->make<SpeexAec>(clock_rate, samples_per_frame, tail_ms);
    if (!aec || !start_afresh(*aec)) return PJ_ENOMEM;
    *state = aec;
    return PJ_SUCCESS;
}

pj_status_t destroy(void* state) {
    auto& aec = *static_cast<SpeexAec*>(state);
    aec.suppressor.reset();
    aec.filter.reset();
    return PJ_SUCCESS;
}

void reset(void* state) {
    auto& aec = *static_cast<SpeexAec*>(state);
    aec.played.reset();
    std::ranges::fill(aec.reference, 0);
    start_afresh(aec);
}

pj_status_t cancel(void* state, int16_t* captured, const int16_t* played) {
    auto& aec = *static_cast<SpeexAec*>(state);
    speex_echo_cancellation(aec.filter.get(), captured, played, aec.filtered.data());
    speex_preprocess_run(aec.suppressor.get(), aec.filtered.data());
    std::ranges::copy(aec.filtered, captured);
    return PJ_SUCCESS;
}

pj_status_t playback(void* state, const int16_t* played) {
    auto& aec = *static_cast<SpeexAec*>(state);
    aec.played.put({played, aec.filtered.size()});
    return PJ_SUCCESS;
}

pj_status_t capture(void* state, int16_t* captured) {
    auto& aec = *static_cast<SpeexAec*>(state);
    const size_t frame_size = aec.filtered.size();
    std::shift_left(aec.reference.begin(), aec.reference.end(), frame_size);
    aec.played.get(std::span{aec.reference}.last(frame_size));
    return cancel(state, captured, aec.reference.data());
}

}  // namespace

constinit const ec_operations speex_aec_op{
    "Speex AEC", create, destroy, reset, cancel, playback, capture,
};
