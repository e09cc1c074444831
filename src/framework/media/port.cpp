#include "framework/media/port.h"

#include <algorithm>
#include <cstdio>

void pjmedia_port_info_init(pjmedia_port_info* info, const char* name,
                            const pjmedia_audio_format& format) {
    std::snprintf(info->name, sizeof info->name, "%s", name);
    info->fmt = format;
}

pj_status_t pjmedia_port_get_frame(pjmedia_port* port, pjmedia_frame* frame) {
    if (port->get_frame) return port->get_frame(port, frame);
    frame->type = PJMEDIA_FRAME_TYPE_NONE;
    return PJ_EINVALIDOP;
}

pj_status_t pjmedia_port_put_frame(pjmedia_port* port, pjmedia_frame* frame) {
    return port->put_frame ? port->put_frame(port, frame) : PJ_EINVALIDOP;
}

bool pjmedia_port_read_audio(pjmedia_port* port, std::span<int16_t> samples, uint64_t timestamp) {
    pjmedia_frame frame = pjmedia_audio_frame(samples, timestamp);
    const bool has_audio = port && pjmedia_port_get_frame(port, &frame) == PJ_SUCCESS &&
                           frame.type == PJMEDIA_FRAME_TYPE_AUDIO;
    const size_t filled = has_audio ? std::min(frame.samples().size(), samples.size()) : 0;
    std::ranges::fill(samples.subspan(filled), 0);
    return has_audio;
}
