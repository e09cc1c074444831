/*
 * Keeps the process's one audio driver and passes device queries and stream creation on to it. The
 * first user's init makes the driver and the last shutdown destroys it; setting another create
 * function in between swaps the driver at once. The public functions hold the registry's mutex
 * while they use it, and the helpers ending in `_locked` rely on that.
 */
#include "framework/media/audio_device.h"

#include <mutex>
#include <utility>

#include "framework/media/errors.h"

namespace {

struct Registry {
    std::mutex mutex;  ///< guards the rest, and is held while the factory is called
    pjmedia_aud_dev_factory_create_func create_factory = nullptr;
    unsigned users = 0;
    pj_pool_factory* pool_factory = nullptr;
    pjmedia_aud_dev_factory* factory = nullptr;  ///< exists while there are users and a driver
};

constinit Registry registry;

pj_status_t start_driver_locked() {
    // Having no create function is no error: users are still counted, and device calls give
    // PJMEDIA_EAUD_NODEV until a driver is set.
    if (!registry.create_factory) return PJ_SUCCESS;

    pjmedia_aud_dev_factory* factory = registry.create_factory(registry.pool_factory);
    if (!factory) return PJ_ENOMEM;
    if (const pj_status_t status = factory->op->init(factory)) {
        // A factory that fails to start is destroyed here and never reaches the registry, so a
        // non-null `registry.factory` has been initialised.
        factory->op->destroy(factory);
        return status;
    }
    registry.factory = factory;
    return PJ_SUCCESS;
}

void stop_driver_locked() {
    if (auto* factory = std::exchange(registry.factory, nullptr)) factory->op->destroy(factory);
}

/// Turns a default device into the driver's own index, and checks any other.
pj_status_t resolve_locked(pjmedia_aud_dev_index* id) {
    if (!registry.factory) return PJMEDIA_EAUD_NODEV;
    // Both defaults mean the driver's device 0. The count is still checked below, so a driver
    // without devices gives PJMEDIA_EAUD_INVDEV.
    if (*id == PJMEDIA_AUD_DEFAULT_CAPTURE_DEV || *id == PJMEDIA_AUD_DEFAULT_PLAYBACK_DEV) *id = 0;

    const unsigned count = registry.factory->op->get_dev_count(registry.factory);
    return *id >= 0 && std::cmp_less(*id, count) ? PJ_SUCCESS : PJMEDIA_EAUD_INVDEV;
}

}  // namespace

pj_status_t pjmedia_aud_subsys_set_driver(pjmedia_aud_dev_factory_create_func create) {
    const std::scoped_lock lock{registry.mutex};
    stop_driver_locked();
    registry.create_factory = create;
    // If the new driver fails to start, its create function stays set and the users stay counted,
    // but there is no driver.
    return registry.users > 0 ? start_driver_locked() : PJ_SUCCESS;
}

pj_status_t pjmedia_aud_subsys_init(pj_pool_factory* pool_factory) {
    const std::scoped_lock lock{registry.mutex};
    if (registry.users == 0) {
        registry.pool_factory = pool_factory;
        // A failure leaves the count at 0, so the next init tries again with its own pool factory.
        if (const pj_status_t status = start_driver_locked()) return status;
    }
    ++registry.users;
    return PJ_SUCCESS;
}

void pjmedia_aud_subsys_shutdown() {
    const std::scoped_lock lock{registry.mutex};
    // A shutdown without a matching init does nothing, so the count cannot wrap below 0.
    if (registry.users > 0 && --registry.users == 0) stop_driver_locked();
}

pj_status_t pjmedia_aud_dev_get_info(pjmedia_aud_dev_index id, pjmedia_aud_dev_info* info) {
    if (!info) return PJ_EINVAL;

    const std::scoped_lock lock{registry.mutex};
    if (const pj_status_t status = resolve_locked(&id)) return status;
    return registry.factory->op->get_dev_info(registry.factory, id, info);
}

pj_status_t pjmedia_aud_dev_default_param(pjmedia_aud_dev_index id, pjmedia_aud_param* param) {
    if (!param) return PJ_EINVAL;

    const std::scoped_lock lock{registry.mutex};
    if (const pj_status_t status = resolve_locked(&id)) return status;
    return registry.factory->op->default_param(registry.factory, id, param);
}

pj_status_t pjmedia_aud_stream_create(const pjmedia_aud_param* param, pjmedia_aud_rec_cb rec_cb,
                                      pjmedia_aud_play_cb play_cb, void* user_data,
                                      pjmedia_aud_stream** stream) {
    if (!param || !stream || !(param->dir & PJMEDIA_DIR_CAPTURE_PLAYBACK)) return PJ_EINVAL;

    const std::scoped_lock lock{registry.mutex};
    // The caller's parameters are const, so the resolved indexes go into a copy. Only the ids of
    // the directions in use are checked.
    pjmedia_aud_param resolved = *param;
    if (param->dir & PJMEDIA_DIR_CAPTURE) {
        if (const pj_status_t status = resolve_locked(&resolved.rec_id)) return status;
    }
    if (param->dir & PJMEDIA_DIR_PLAYBACK) {
        if (const pj_status_t status = resolve_locked(&resolved.play_id)) return status;
    }
    // At least one direction is set, so `resolve_locked` has run and found a driver.
    return registry.factory->op->create_stream(registry.factory, &resolved, rec_cb, play_cb,
                                               user_data, stream);
}
