// Watches over the stream of a call: whether packets still flow, and how often to report on them.
#pragma once

#include <cstdint>

#include "framework/base/clock.h"
#include "framework/base/status.h"
#include "media/rtcp.h"

namespace tl_call {

struct tl_call_record;

/// What the snapshots of the statistics have shown.
struct TrafficWatch {
    bool has_snapshot = false;
    pjmedia_rtcp_stat last_stat{};
    // When a snapshot last found more packets.
    pj_timestamp tx_progress_time{};
    pj_timestamp rx_progress_time{};
};

/// Reports come often while the call is young or the path is bad, so that the peer adapts quickly.
class RtcpPacing {
public:
    uint16_t next_interval_msec(const pjmedia_rtcp_stat& stat, uint32_t call_age_msec);

private:
    uint32_t prev_rx_pkt_ = 0;
    uint32_t prev_rx_loss_ = 0;
};

/// Takes a snapshot of an active call and acts on it. The client may end the call meanwhile.
pj_status_t update_stream_stats(tl_call_record& call, pjmedia_rtcp_stat* stat);

// From the transport's events. Without a stream they do nothing.
void on_rtcp_received(tl_call_record& call, uint16_t packet_type);
void update_rtcp_interval(tl_call_record& call);

}  // namespace tl_call
