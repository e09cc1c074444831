#include "framework/media/codec.h"

#include <algorithm>
#include <charconv>

#include "framework/base/text.h"
#include "framework/media/errors.h"

namespace {

using Codec = pjmedia_codec_mgr::Codec;

constexpr unsigned kMaxCodecsOfFactory = 8;

void sort_by_priority_locked(pjmedia_codec_mgr* mgr) {
    std::ranges::stable_sort(mgr->codecs, std::greater{}, &Codec::priority);
}

pjmedia_codec_factory* find_factory_locked(pjmedia_codec_mgr* mgr, const pjmedia_codec_info* info) {
    for (const Codec& codec : mgr->codecs) {
        if (codec.factory->op->test_alloc(codec.factory, info) == PJ_SUCCESS) return codec.factory;
    }
    return nullptr;
}

pjmedia_codec_factory* any_factory(pjmedia_codec_mgr* mgr) {
    const std::scoped_lock lock{mgr->mutex};
    return mgr->codecs.empty() ? nullptr : mgr->codecs.front().factory;
}

}  // namespace

pjmedia_fmtp_value pjmedia_fmtp_value::decimal(int number) {
    pjmedia_fmtp_value value;
    std::to_chars(value.text_.data(), &value.text_.back(), number);
    return value;
}

void pjmedia_codec_mgr_destroy(pjmedia_codec_mgr* mgr) {
    while (pjmedia_codec_factory* factory = any_factory(mgr)) {
        factory->op->destroy();
        pjmedia_codec_mgr_unregister_factory(mgr, factory);
    }
}

pj_status_t pjmedia_codec_mgr_register_factory(pjmedia_codec_mgr* mgr,
                                               pjmedia_codec_factory* factory) {
    if (!mgr || !factory) return PJ_EINVAL;

    const std::scoped_lock lock{mgr->mutex};
    if (std::ranges::count(mgr->codecs, factory, &Codec::factory) > 0) return PJ_EEXISTS;

    pjmedia_codec_info infos[kMaxCodecsOfFactory];
    unsigned count = kMaxCodecsOfFactory;
    if (const pj_status_t status = factory->op->enum_info(factory, &count, infos)) return status;

    for (const pjmedia_codec_info& info : std::span{infos, count}) {
        mgr->codecs.push_back({info, factory, PJMEDIA_CODEC_PRIO_NORMAL});
    }
    sort_by_priority_locked(mgr);
    return PJ_SUCCESS;
}

pj_status_t pjmedia_codec_mgr_unregister_factory(pjmedia_codec_mgr* mgr,
                                                 pjmedia_codec_factory* factory) {
    if (!mgr || !factory) return PJ_EINVAL;

    const std::scoped_lock lock{mgr->mutex};
    const size_t removed =
        std::erase_if(mgr->codecs, [&](const Codec& codec) { return codec.factory == factory; });
    return removed > 0 ? PJ_SUCCESS : PJ_ENOTFOUND;
}

pj_status_t pjmedia_codec_mgr_set_codec_priority(pjmedia_codec_mgr* mgr,
                                                 std::string_view encoding_name, uint8_t priority) {
    if (!mgr) return PJ_EINVAL;

    const std::scoped_lock lock{mgr->mutex};
    pj_status_t status = PJ_ENOTFOUND;
    for (Codec& codec : mgr->codecs) {
        if (!equal_ignoring_case(codec.info.encoding_name, encoding_name)) continue;
        codec.priority = priority;
        status = PJ_SUCCESS;
    }
    sort_by_priority_locked(mgr);
    return status;
}

pj_status_t pjmedia_codec_mgr_get_default_param(pjmedia_codec_mgr* mgr,
                                                const pjmedia_codec_info* info,
                                                pjmedia_codec_param* param) {
    if (!mgr || !info || !param) return PJ_EINVAL;

    const std::scoped_lock lock{mgr->mutex};
    pjmedia_codec_factory* factory = find_factory_locked(mgr, info);
    return factory ? factory->op->default_attr(factory, info, param) : PJMEDIA_CODEC_EUNSUP;
}

pj_status_t pjmedia_codec_mgr_alloc_codec(pjmedia_codec_mgr* mgr, const pjmedia_codec_info* info,
                                          pjmedia_codec** codec) {
    if (!mgr || !info || !codec) return PJ_EINVAL;

    const std::scoped_lock lock{mgr->mutex};
    pjmedia_codec_factory* factory = find_factory_locked(mgr, info);
    return factory ? factory->op->alloc_codec(factory, info, codec) : PJMEDIA_CODEC_EUNSUP;
}

pj_status_t pjmedia_codec_mgr_dealloc_codec(pjmedia_codec_mgr* mgr, pjmedia_codec* codec) {
    if (!mgr || !codec) return PJ_EINVAL;

    const std::scoped_lock lock{mgr->mutex};
    return codec->factory->op->dealloc_codec(codec->factory, codec);
}
