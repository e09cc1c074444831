#include "framework/media/memory_capture.h"

#include <algorithm>
#include <atomic>

namespace {

struct MemoryCapture : pjmedia_port {
    std::span<uint8_t> buffer;
    std::atomic<size_t> filled;
    bool ended;
    pjmedia_mem_capture_eof_cb eof_callback;
    void* eof_user_data;
};

pj_status_t start_over(MemoryCapture& capture) {
    const pj_status_t status =
        capture.eof_callback ? capture.eof_callback(&capture, capture.eof_user_data) : PJ_SUCCESS;
    capture.filled = 0;
    capture.ended = status != PJ_SUCCESS;
    return status;
}

pj_status_t put_frame(pjmedia_port* port, pjmedia_frame* frame) {
    auto& capture = *static_cast<MemoryCapture*>(port);
    if (capture.ended) return PJ_EINVALIDOP;
    if (frame->type != PJMEDIA_FRAME_TYPE_AUDIO) return PJ_SUCCESS;

    for (std::span<const uint8_t> rest = frame->bytes(); !rest.empty();) {
        const auto room = capture.buffer.subspan(capture.filled);
        const size_t count = std::min(rest.size(), room.size());
        std::copy_n(rest.begin(), count, room.begin());
        rest = rest.subspan(count);
        capture.filled += count;
        if (count < room.size()) break;
        if (const pj_status_t status = start_over(capture)) return status;
    }
    return PJ_SUCCESS;
}

MemoryCapture* as_capture(pjmedia_port* port) {
    return port && port->put_frame == put_frame ? static_cast<MemoryCapture*>(port) : nullptr;
}

}  // namespace

pj_status_t pjmedia_mem_capture_create(pj_pool_t* pool, void* buffer, size_t size,
                                       unsigned clock_rate, unsigned channel_count,
                                       unsigned samples_per_frame, unsigned bits_per_sample,
                                       unsigned options, pjmedia_port** port) {
    const pjmedia_audio_format format{clock_rate, channel_count, samples_per_frame,
                                      bits_per_sample};
    if (!pool || !buffer || size == 0 || !port) return PJ_EINVAL;
    if (!format.is_mono_pcm() || options != 0) return PJ_EINVAL;

    auto* capture = pool->make<MemoryCapture>();
    if (!capture) return PJ_ENOMEM;
    pjmedia_port_info_init(&capture->info, "memory capture", format);
    capture->put_frame = put_frame;
    capture->buffer = {static_cast<uint8_t*>(buffer), size};
    *port = capture;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_mem_capture_set_eof_cb(pjmedia_port* port, void* user_data,
                                           pjmedia_mem_capture_eof_cb callback) {
    MemoryCapture* capture = as_capture(port);
    if (!capture) return PJ_EINVAL;

    capture->eof_callback = callback;
    capture->eof_user_data = user_data;
    return PJ_SUCCESS;
}

size_t pjmedia_mem_capture_get_size(pjmedia_port* port) {
    const MemoryCapture* capture = as_capture(port);
    return capture ? capture->filled.load() : 0;
}
