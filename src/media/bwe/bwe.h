// Bandwidth estimation for one stream: the bitrate that the peer may send us, judged from how its
// packets arrive.
//
// Any thread may make any call; each holds the context's "bwe-mutex" for its length. Only the first
// packet of a source may allocate. A null context is logged and otherwise ignored.
#pragma once

#include <cstdint>

#include "framework/base/pool.h"

struct bwe_ctx;

/// The context's memory belongs to the pool. Null when memory is out.
bwe_ctx* bwe_create(pj_pool_t* pool, unsigned min_bitrate, unsigned clock_rate);

/// Frees the estimator; from then on the context counts as null. No other call may be running.
void bwe_destroy(bwe_ctx* bwe);

/// One received packet, which arrived just now. SSRC and time stamp are in host order.
void bwe_on_rx_packet(bwe_ctx* bwe, int32_t payload_size, uint32_t ssrc, uint32_t timestamp);

/// 0 stands for "not measured yet" and is ignored.
void bwe_update_rtt(bwe_ctx* bwe, int32_t rtt_ms);

/// Keeps the estimate moving, and lets it lapse, when nothing arrives. Call it often: it acts once
/// a second.
void bwe_process(bwe_ctx* bwe);

/// In bit/s; 0 while there is none.
uint32_t bwe_get_estimate(bwe_ctx* bwe);

/// Forgets the delay history of every source, but not the bitrate reached.
void bwe_reset(bwe_ctx* bwe);
