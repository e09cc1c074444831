#include "framework/media/endpoint.h"

#include <memory>
#include <mutex>
#include <vector>

#include "framework/media/audio_device.h"
#include "framework/media/errors.h"

struct pjmedia_endpt {
    pj_pool_factory* pool_factory = nullptr;
    pj_ioqueue_t* ioqueue = nullptr;
    pjmedia_codec_mgr codec_mgr;

    std::mutex exit_hooks_mutex;
    std::vector<void (*)(pjmedia_endpt*)> exit_hooks;
};

pj_status_t pjmedia_endpt_create(pj_pool_factory* pool_factory, pjmedia_endpt** endpt) {
    if (!pool_factory || !endpt) return PJ_EINVAL;
    pjmedia_register_error_texts();

    auto created = std::make_unique<pjmedia_endpt>();
    created->pool_factory = pool_factory;
    if (const pj_status_t status = pjmedia_aud_subsys_init(pool_factory)) return status;
    if (const pj_status_t status = pj_ioqueue_create("media", &created->ioqueue)) {
        pjmedia_aud_subsys_shutdown();
        return status;
    }
    *endpt = created.release();
    return PJ_SUCCESS;
}

pj_status_t pjmedia_endpt_destroy(pjmedia_endpt* endpt) {
    if (!endpt) return PJ_EINVAL;

    const std::unique_ptr<pjmedia_endpt> owned{endpt};
    pj_ioqueue_destroy(endpt->ioqueue);
    pjmedia_codec_mgr_destroy(&endpt->codec_mgr);
    pjmedia_aud_subsys_shutdown();
    for (const auto hook : endpt->exit_hooks) hook(endpt);
    return PJ_SUCCESS;
}

pj_ioqueue_t* pjmedia_endpt_get_ioqueue(pjmedia_endpt* endpt) {
    return endpt->ioqueue;
}

pjmedia_codec_mgr* pjmedia_endpt_get_codec_mgr(pjmedia_endpt* endpt) {
    return endpt ? &endpt->codec_mgr : nullptr;
}

pj_pool_t* pjmedia_endpt_create_pool(pjmedia_endpt* endpt, const char* name, size_t initial_size,
                                     size_t increment) {
    return pj_pool_create(endpt->pool_factory, name, initial_size, increment);
}

pj_status_t pjmedia_endpt_atexit(pjmedia_endpt* endpt, void (*hook)(pjmedia_endpt* endpt)) {
    if (!endpt || !hook) return PJ_EINVAL;

    const std::scoped_lock lock{endpt->exit_hooks_mutex};
    endpt->exit_hooks.push_back(hook);
    return PJ_SUCCESS;
}
