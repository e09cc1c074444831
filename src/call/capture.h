// The capture taps record a call into the client's buffers. Two are ports on the conference bridge;
// the raw one is the sound port's capture hook. Each hands its full buffer over on the audio thread
// that filled it, and goes on in the same buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "call/events.h"
#include "framework/media/port.h"

namespace tl_call {

struct tl_call_record;

inline constexpr size_t kTapCount = 4;

struct Recording {
    tl_call_record* call;
    tl_call_capture_tap tap;
    std::span<uint8_t> buffer;
    pj_time_val start;
    uint32_t client_value;
    pjmedia_port* port;  ///< on the bridge; null for the raw tap
    int conf_slot;
    size_t filled;       ///< bytes in the buffer that are not delivered yet
    uint32_t delivered;  ///< audio bytes so far
    bool header_sent;
};

/// While the tap is active its recording belongs to the audio thread, and else to the api-mutex.
struct tl_call_capture_slot {
    std::atomic<bool> active{false};
    std::mutex hook_mutex;  ///< lets the raw tap's stop wait for a running hook
    Recording recording{};
    /// The buffer that a stop is still giving back, under the api-mutex: its last header is yet to
    /// be written into it, so no new recording may take it meanwhile.
    std::span<uint8_t> returning;
};

/// Delivers what is left and gives the buffer back. An inactive tap stays silent.
void capture_stop(tl_call_record& call, tl_call_capture_slot& slot);

/// The sound port's capture hook; `user_data` is the call's record.
void capture_on_sound_port_frame(const int16_t* samples, size_t size, void* user_data);

}  // namespace tl_call
