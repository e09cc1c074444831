#include "call/engine.h"

#include <atomic>
#include <mutex>

#include "call/action_log.h"
#include "call/api_mutex.h"
#include "call/immortal.h"
#include "call/log.h"
#include "call/sound_clip.h"
#include "call/teardown.h"
#include "framework/base/thread.h"
#include "media/tl_opus.h"

namespace tl_call {
namespace {

constexpr int kLogLevel = 4;
constexpr size_t kPoolSize = 4000;

struct CodecPriority {
    const char* encoding_name;
    const char* shown_as;
    uint8_t priority;
};

constexpr CodecPriority kCodecPriorities[] = {
    {"opus", "Opus", 131},
    {"amr", "AMR", 130},
    {"pcmu", "PCMU", 129},
};

struct Engine {
    std::atomic<bool> running{false};
    std::atomic<bool> p2p_enabled{true};
    std::atomic<int> external_threads{0};
    pj_pool_factory pool_factory;

    std::mutex mutex;  ///< guards starting and stopping, and the clip
    PoolPtr pool;
    pjmedia_endpt* endpoint = nullptr;
    SoundClip clip;
};

Engine& engine() {
    return immortal<Engine>();
}

/// Call control has no use for the encoded packets at present.
void tl_call_on_encoded_packet(std::span<const uint8_t> /*packet*/,
                               unsigned /*samples_per_frame*/) {}

pj_status_t create_media_endpoint() {
    pjmedia_endpt* endpoint = nullptr;
    if (const pj_status_t status = pjmedia_endpt_create(&engine().pool_factory, &endpoint)) {
        return status;
    }
    pjmedia_codec_opus_config opus;
    pjmedia_codec_opus_config_default(&opus);
    if (const pj_status_t status = pjmedia_codec_opus_init2(endpoint, &opus)) {
        CALL_LOG(1, "Codec registration failed, err: %d!", status);
        pjmedia_endpt_destroy(endpoint);
        return TL_CALL_ECODECREGISTER;
    }
    pjmedia_codec_opus_set_packet_hook(tl_call_on_encoded_packet);
    for (const CodecPriority& codec : kCodecPriorities) {
        if (pjmedia_codec_mgr_set_codec_priority(pjmedia_endpt_get_codec_mgr(endpoint),
                                                 codec.encoding_name, codec.priority)) {
            CALL_LOG(2, "Warning: codec priority set failed for %s!", codec.shown_as);
        }
    }
    engine().endpoint = endpoint;
    return PJ_SUCCESS;
}

}  // namespace

bool engine_is_running() {
    return engine().running;
}

pjmedia_endpt* media_endpoint() {
    return engine().endpoint;
}

bool p2p_transport_enabled() {
    return engine().p2p_enabled;
}

void register_external_thread() {
    if (pj_thread_is_registered()) return;
    pj_thread_register();
    const int count = ++engine().external_threads;
    CALL_LOG(4, "Number of external threads now: %d", count);
}

ApiCall::ApiCall(const char* action) {
    register_external_thread();
    locked_ = tl_call_api_lock();
    if (!locked_) return;

    action_log_add(action);
    call_ = current_call();
    if (!call_ || !call_->ending) status_ = PJ_SUCCESS;
}

ApiCall::~ApiCall() {
    if (locked_) tl_call_api_unlock();
}

Trace::Trace(const char* function) : function_(function) {
    CALL_LOG(4, "%s begin", function_);
}

Trace::~Trace() {
    CALL_LOG(4, "%s end", function_);
}

}  // namespace tl_call

using namespace tl_call;

pj_status_t voip_init() {
    if (engine_is_running()) return PJ_SUCCESS;
    const std::lock_guard lock{engine().mutex};
    if (engine_is_running()) return PJ_SUCCESS;

    pj_log_set_level(kLogLevel);
    PoolPtr pool{pj_pool_create(&engine().pool_factory, "voip_init", kPoolSize, kPoolSize)};
    if (!pool) return PJ_ENOMEM;
    pj_register_strerror(TL_CALL_ERRNO_START, TL_CALL_ERRNO_SPACE_SIZE, tl_call_strerror);
    if (const pj_status_t status = create_media_endpoint()) return status;

    constexpr tl_call_crypto_ops kNoCrypto{};
    tl_call_set_crypto_ops(&kNoCrypto);
    engine().clip = {};
    engine().pool = std::move(pool);
    engine().running = true;
    return PJ_SUCCESS;
}

void voip_deinit() {
    if (!engine_is_running()) return;
    const ApiCall api;
    if (!api) return;
    // A call that the client forgot would go on using the endpoint after it is gone.
    if (api.call()) end_call_no_msg(*api.call(), StateReset::skip);

    const std::lock_guard lock{engine().mutex};
    if (!engine().running.exchange(false)) return;
    pjmedia_endpt_destroy(std::exchange(engine().endpoint, nullptr));
    engine().clip = {};
    engine().pool.reset();
}

pj_status_t tl_call_load_sound_clip(std::span<const uint8_t> samples) {
    if (samples.size() < SoundClip::kMinBytes) return PJ_EINVAL;
    if (const pj_status_t status = voip_init()) return status;

    const std::lock_guard lock{engine().mutex};
    if (!engine().pool) return TL_CALL_ENOTINITIALIZED;
    return engine().clip.load(*engine().pool, samples);
}

void debug_set_p2p_transport_enabled(bool enabled) {
    CALL_LOG(3, "debug_set_p2p_transport_enabled %d", enabled);
    engine().p2p_enabled = enabled;
}
