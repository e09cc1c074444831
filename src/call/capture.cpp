#include "call/capture.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "call/api_mutex.h"
#include "call/client.h"
#include "call/engine.h"
#include "call/log.h"
#include "framework/base/bytes.h"
#include "framework/media/memory_capture.h"

namespace tl_call {
namespace {

constexpr size_t kWavHeaderSize = 44;

/// What the first header claims, so that a file whose recording never finished can be played.
constexpr uint32_t kProvisionalDataSize = 20 << 20;

void write_wav_header(unsigned clock_rate, std::span<uint8_t> out, uint32_t data_size) {
    constexpr uint32_t kFormatChunkSize = 16;
    constexpr uint16_t kFormatPcm = 1;
    constexpr uint16_t kBlockSize = kChannelCount * kBitsPerSample / 8;

    ByteWriter header{out};
    header.text("RIFF");
    header.u32_le(data_size + uint32_t{kWavHeaderSize - 8});
    header.text("WAVE");
    header.text("fmt ");
    header.u32_le(kFormatChunkSize);
    header.u16_le(kFormatPcm);
    header.u16_le(kChannelCount);
    header.u32_le(clock_rate);
    header.u32_le(clock_rate * kBlockSize);
    header.u16_le(kBlockSize);
    header.u16_le(kBitsPerSample);
    header.text("data");
    header.u32_le(data_size);
}

void deliver(const Recording& recording, tl_call_event event, std::span<uint8_t> memory,
             size_t count) {
    const tl_call_capture_buf payload{
        .data = memory.data(),
        .capacity = static_cast<uint32_t>(memory.size()),
        .count = static_cast<uint32_t>(count),
        .tap = recording.tap,
        .start = recording.start,
        .is_final_header = event == TL_CALL_EVENT_CAPTURE_FINISHED,
        .client_value = recording.client_value,
    };
    post_event_data(recording.call, event, &payload);
}

void capture_flush(Recording& recording) {
    if (!std::exchange(recording.header_sent, true)) {
        std::array<uint8_t, kWavHeaderSize> header;
        write_wav_header(recording.call->clock_rate, header, kProvisionalDataSize);
        deliver(recording, TL_CALL_EVENT_CAPTURE_BUFFER_FILLED, header, header.size());
    }
    if (recording.filled != 0) {
        deliver(recording, TL_CALL_EVENT_CAPTURE_BUFFER_FILLED, recording.buffer, recording.filled);
    }
    recording.delivered += static_cast<uint32_t>(std::exchange(recording.filled, 0));
}

void flush_on_audio_thread(Recording& recording) {
    const auto barred = bar_commands();
    capture_flush(recording);
}

void capture_finish(const Recording& recording) {
    write_wav_header(recording.call->clock_rate, recording.buffer, recording.delivered);
    deliver(recording, TL_CALL_EVENT_CAPTURE_FINISHED, recording.buffer, kWavHeaderSize);
}

pj_status_t capture_on_mem_eof(pjmedia_port* port, void* user_data) {
    auto& recording = *static_cast<Recording*>(user_data);
    recording.filled = pjmedia_mem_capture_get_size(port);
    flush_on_audio_thread(recording);
    return PJ_SUCCESS;
}

pj_status_t start_bridge_tap(tl_call_record& call, Recording& recording) {
    const std::lock_guard lock{call.conf_mutex};
    if (!call.conf) {
        CALL_LOG(1, "No conf bridge present, could not start capture");
        return TL_CALL_ENOCONFBRIDGE;
    }
    if (!call.stream_started) {
        CALL_LOG(1, "stream not active, cannot start call capture");
        return TL_CALL_ENOTXMEDIA;
    }
    if (const pj_status_t status = pjmedia_mem_capture_create(
            call.pool.get(), recording.buffer.data(), recording.buffer.size(), call.clock_rate,
            kChannelCount, call.samples_per_frame, kBitsPerSample, 0, &recording.port)) {
        CALL_LOG(1, "call capture port create error");
        return status;
    }
    pjmedia_mem_capture_set_eof_cb(recording.port, &recording, capture_on_mem_eof);
    if (const pj_status_t status = pjmedia_conf_add_port(call.conf, recording.port, "call_capture",
                                                         &recording.conf_slot)) {
        CALL_LOG(1, "conf add port error");
        return status;
    }
    const int source = recording.tap == TL_CALL_TAP_RECEIVED ? call.stream_slot : kDeviceSlot;
    if (const pj_status_t status =
            pjmedia_conf_connect_port(call.conf, source, recording.conf_slot)) {
        CALL_LOG(1, "conf port connect error");
        pjmedia_conf_remove_port(call.conf, recording.conf_slot);
        return status;
    }
    CALL_LOG(4, "Call capture started");
    return PJ_SUCCESS;
}

pj_status_t start_raw_tap(const tl_call_record& call, Recording& recording) {
    if (!call.stream) {
        CALL_LOG(1, "No media stream present, could not start capture");
        return TL_CALL_ENOTXMEDIA;
    }
    std::ranges::fill(recording.buffer, uint8_t{0});
    CALL_LOG(4, "raw outgoing call capture start success");
    return PJ_SUCCESS;
}

pj_status_t capture_start(tl_call_record& call, tl_call_capture_slot& slot) {
    const pj_status_t status = slot.recording.tap == TL_CALL_TAP_RAW_CAPTURED
                                   ? start_raw_tap(call, slot.recording)
                                   : start_bridge_tap(call, slot.recording);
    slot.active = status == PJ_SUCCESS;
    return status;
}

/// Once this returns, no audio thread touches the recording.
void take_from_audio_thread(tl_call_record& call, tl_call_capture_slot& slot) {
    Recording& recording = slot.recording;
    if (recording.port) {
        const std::lock_guard lock{call.conf_mutex};
        pjmedia_conf_remove_port(call.conf, recording.conf_slot);
        recording.filled = pjmedia_mem_capture_get_size(recording.port);
    }
    const std::lock_guard lock{slot.hook_mutex};
    slot.active = false;
}

bool overlaps(std::span<const uint8_t> one, std::span<const uint8_t> other) {
    const std::less<const uint8_t*> before;
    return !one.empty() && !other.empty() && before(one.data(), other.data() + other.size()) &&
           before(other.data(), one.data() + one.size());
}

pj_status_t check_tap(const tl_call_record* call, tl_call_capture_tap tap) {
    if (tap >= kTapCount) return PJ_EINVAL;
    if (!call || call->state != TL_CALL_STATE_CALL_ACTIVE) return TL_CALL_ENOTACTIVE;
    return tap == TL_CALL_TAP_OUTGOING_ENCODED ? PJ_EINVALIDOP : PJ_SUCCESS;
}

}  // namespace

void capture_stop(tl_call_record& call, tl_call_capture_slot& slot) {
    if (!slot.active) return;
    take_from_audio_thread(call, slot);

    // A copy, because the client may start the tap again from inside the events.
    Recording recording = slot.recording;
    const ScopedValue returning{slot.returning, recording.buffer};
    capture_flush(recording);
    capture_finish(recording);
}

void capture_on_sound_port_frame(const int16_t* samples, size_t size, void* user_data) {
    auto& slot = static_cast<tl_call_record*>(user_data)->capture_slots[TL_CALL_TAP_RAW_CAPTURED];
    if (!slot.active) return;
    const std::unique_lock lock{slot.hook_mutex, std::try_to_lock};
    if (!lock || !slot.active) return;

    Recording& recording = slot.recording;
    if (size <= recording.buffer.size() - recording.filled) {
        std::memcpy(&recording.buffer[recording.filled], samples, size);
        recording.filled += size;
    }
    if (recording.filled + size >= recording.buffer.size()) flush_on_audio_thread(recording);
}

}  // namespace tl_call

using namespace tl_call;

pj_status_t tl_call_start_capture(std::span<uint8_t> buffer, tl_call_capture_tap tap,
                                  uint32_t client_value) {
    const ApiCall api{"ACTION start call capture"};
    if (!api) return api.status();
    if (buffer.size() < kWavHeaderSize) return PJ_EINVAL;
    if (const pj_status_t status = check_tap(api.call(), tap)) return status;

    tl_call_capture_slot& slot = api.call()->capture_slots[tap];
    if (slot.active) return TL_CALL_ETAPBUSY;
    if (overlaps(buffer, slot.returning)) return PJ_EBUSY;
    slot.recording = {.call = api.call(),
                      .tap = tap,
                      .buffer = buffer,
                      .start = pj_gettimeofday(),
                      .client_value = client_value};
    return capture_start(*api.call(), slot);
}

pj_status_t tl_call_stop_capture(tl_call_capture_tap tap) {
    const ApiCall api{"ACTION stop call capture"};
    if (!api) return api.status();
    if (const pj_status_t status = check_tap(api.call(), tap)) return status;

    capture_stop(*api.call(), api.call()->capture_slots[tap]);
    return PJ_SUCCESS;
}
