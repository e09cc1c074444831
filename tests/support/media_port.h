#pragma once

#include <algorithm>
#include <functional>
#include <utility>

#include "framework/base/pool.h"
#include "framework/media/port.h"
#include "tests/support/audio.h"

namespace test {

/// A pool with a factory of its own.
struct Pool {
    pj_pool_factory factory;
    PoolPtr owned{pj_pool_create(&factory, "test", 4000, 4000)};

    operator pj_pool_t*() const { return owned.get(); }
};

/// A media port that says given samples, and then nothing, and keeps what it hears.
struct MediaPort : pjmedia_port {
    /// Frames are 20 ms long unless a size is given.
    explicit MediaPort(unsigned rate, Samples to_say = {}, unsigned samples_per_frame = 0)
        : pjmedia_port{.put_frame = hear, .get_frame = say}, to_say(std::move(to_say)) {
        pjmedia_port_info_init(&info, "test",
                               {rate, 1, samples_per_frame ? samples_per_frame : rate / 50, 16});
    }

    Samples to_say;
    size_t said = 0;
    Samples heard;
    size_t empty_frames_heard = 0;
    std::function<void()> on_call = [] {};  ///< runs first in both operations

private:
    static pj_status_t say(pjmedia_port* port, pjmedia_frame* frame) {
        auto& self = *static_cast<MediaPort*>(port);
        self.on_call();
        const size_t count = std::min(frame->samples().size(), self.to_say.size() - self.said);
        std::copy_n(self.to_say.data() + self.said, count, frame->samples().begin());
        self.said += count;
        frame->size = count * sizeof(int16_t);
        frame->type = count > 0 ? PJMEDIA_FRAME_TYPE_AUDIO : PJMEDIA_FRAME_TYPE_NONE;
        return PJ_SUCCESS;
    }

    static pj_status_t hear(pjmedia_port* port, pjmedia_frame* frame) {
        auto& self = *static_cast<MediaPort*>(port);
        self.on_call();
        if (frame->type == PJMEDIA_FRAME_TYPE_NONE) ++self.empty_frames_heard;
        self.heard.insert(self.heard.end(), frame->samples().begin(), frame->samples().end());
        return PJ_SUCCESS;
    }
};

/// The largest difference between neighbouring samples: a click shows in it.
inline int largest_step(SampleView signal) {
    int largest = 0;
    for (size_t i = 1; i < signal.size(); ++i) {
        largest = std::max(largest, std::abs(signal[i] - signal[i - 1]));
    }
    return largest;
}

}  // namespace test
