#include "framework/media/conference.h"

#include <algorithm>
#include <bitset>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/base/log.h"
#include "framework/media/delay_buffer.h"
#include "framework/media/errors.h"
#include "framework/media/port_adapter.h"
#include "framework/media/samples.h"

namespace {

constexpr char kSender[] = "conference";
constexpr int kMasterSlot = 0;
constexpr unsigned kMaxSlots = 32;
constexpr unsigned kMaxCaptureDelayMs = 200;

using SlotSet = std::bitset<kMaxSlots>;

struct Slot {
    /// Null for the master and for a free slot. The cycle holds a share while it calls the port,
    /// which may remove itself.
    std::shared_ptr<PortAdapter> port;
    SlotSet sources;             ///< the slots that this one hears
    std::vector<int16_t> voice;  ///< what it says in this cycle
};

}  // namespace

struct pjmedia_conf {
    pjmedia_conf(const pjmedia_audio_format& format, unsigned max_slots, PortAdapter::Filter filter)
        : filter(filter),
          captured(format.clock_rate, format.samples_per_frame, kMaxCaptureDelayMs,
                   pjmedia_delay_buf::kTimeStretching),
          slots(max_slots, Slot{.voice = std::vector<int16_t>(format.samples_per_frame)}),
          sum(format.samples_per_frame),
          mixed(format.samples_per_frame) {
        pjmedia_port_info_init(&master.info, "master", format);
    }

    pjmedia_port master{.port_data = this};
    const PortAdapter::Filter filter;
    pjmedia_delay_buf captured;  ///< has its own lock: capture never waits for a cycle

    std::recursive_mutex mutex;  ///< guards the rest, and is held for a whole cycle
    std::vector<Slot> slots;
    std::vector<int32_t> sum;
    std::vector<int16_t> mixed;
};

namespace {

bool is_taken_locked(const pjmedia_conf& conf, int slot) {
    if (slot < 0 || std::cmp_greater_equal(slot, conf.slots.size())) return false;
    return slot == kMasterSlot || conf.slots[slot].port;
}

void read_ports_locked(pjmedia_conf& conf) {
    // Taken even when nobody listens, so that a later listener gets no stale audio.
    conf.captured.get(conf.slots[kMasterSlot].voice);

    SlotSet heard;
    for (const Slot& slot : conf.slots) heard |= slot.sources;
    for (size_t i = kMasterSlot + 1; i < conf.slots.size(); ++i) {
        Slot& slot = conf.slots[i];
        if (const auto port = slot.port; port && heard[i]) {
            port->read(slot.voice);
        } else {
            std::ranges::fill(slot.voice, 0);
        }
    }
}

/// Saturates only the whole sum, so the order of the sources makes no difference.
void mix_locked(pjmedia_conf& conf, SlotSet sources, std::span<int16_t> out) {
    // A lone voice is its own saturated sum, and most ports hear one.
    if (sources.count() == 1) {
        size_t source = 0;
        while (!sources[source]) ++source;
        std::ranges::copy(conf.slots[source].voice, out.begin());
        return;
    }
    std::ranges::fill(conf.sum, 0);
    for (size_t i = 0; i < conf.slots.size(); ++i) {
        if (!sources[i]) continue;
        std::ranges::transform(conf.sum, conf.slots[i].voice, conf.sum.begin(), std::plus{});
    }
    std::ranges::transform(conf.sum, out.begin(), saturate_sample<int32_t>);
}

void write_ports_locked(pjmedia_conf& conf) {
    for (const Slot& slot : conf.slots) {
        const auto port = slot.port;
        if (!port) continue;
        if (slot.sources.none()) {
            port->write_nothing();
            continue;
        }
        mix_locked(conf, slot.sources, conf.mixed);
        port->write(conf.mixed);
    }
}

bool fits(const pjmedia_port* master, const pjmedia_frame* frame) {
    return frame->samples().size() == master->info.fmt.samples_per_frame;
}

pj_status_t run_cycle(pjmedia_port* master, pjmedia_frame* played) {
    if (!fits(master, played)) return PJMEDIA_ENCSAMPLESPFRAME;

    auto& conf = *static_cast<pjmedia_conf*>(master->port_data);
    const std::scoped_lock lock{conf.mutex};
    read_ports_locked(conf);

    const SlotSet sources = conf.slots[kMasterSlot].sources;
    mix_locked(conf, sources, played->samples());
    played->type = sources.any() ? PJMEDIA_FRAME_TYPE_AUDIO : PJMEDIA_FRAME_TYPE_NONE;

    write_ports_locked(conf);
    return PJ_SUCCESS;
}

pj_status_t buffer_captured(pjmedia_port* master, pjmedia_frame* captured) {
    if (captured->type != PJMEDIA_FRAME_TYPE_AUDIO) return PJ_SUCCESS;
    if (!fits(master, captured)) return PJMEDIA_ENCSAMPLESPFRAME;

    static_cast<pjmedia_conf*>(master->port_data)->captured.put(captured->samples());
    return PJ_SUCCESS;
}

/// The slot that the port got, or -1.
int take_free_slot(pjmedia_conf& conf, const std::shared_ptr<PortAdapter>& port) {
    const std::scoped_lock lock{conf.mutex};
    for (size_t i = kMasterSlot + 1; i < conf.slots.size(); ++i) {
        if (conf.slots[i].port) continue;
        conf.slots[i].port = port;
        return static_cast<int>(i);
    }
    return -1;
}

pj_status_t set_connection(pjmedia_conf* conf, int source_slot, int sink_slot, bool connected) {
    if (!conf) return PJ_EINVAL;

    const std::scoped_lock lock{conf->mutex};
    if (!is_taken_locked(*conf, source_slot) || !is_taken_locked(*conf, sink_slot)) {
        return PJ_EINVAL;
    }
    conf->slots[sink_slot].sources[source_slot] = connected;
    return PJ_SUCCESS;
}

}  // namespace

pj_status_t pjmedia_conf_create(pj_pool_t* pool, unsigned max_slots, unsigned clock_rate,
                                unsigned channel_count, unsigned samples_per_frame,
                                unsigned bits_per_sample, unsigned options, pjmedia_conf** conf) {
    const pjmedia_audio_format format{clock_rate, channel_count, samples_per_frame,
                                      bits_per_sample};
    if (!pool || !conf || !format.is_mono_pcm()) return PJ_EINVAL;
    if (max_slots == 0 || max_slots > kMaxSlots) return PJ_EINVAL;
    if (!(options & PJMEDIA_CONF_NO_DEVICE)) return PJ_ENOTSUP;

    const auto filter =
        options & PJMEDIA_CONF_USE_LINEAR ? PortAdapter::kShortFilter : PortAdapter::kLongFilter;
    auto* created = pool->make<pjmedia_conf>(format, max_slots, filter);
    if (!created) return PJ_ENOMEM;
    created->master.get_frame = run_cycle;
    created->master.put_frame = buffer_captured;
    *conf = created;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_conf_destroy(pjmedia_conf* conf) {
    if (!conf) return PJ_EINVAL;

    for (size_t slot = kMasterSlot + 1; slot < conf->slots.size(); ++slot) {
        pjmedia_conf_remove_port(conf, static_cast<int>(slot));
    }
    return PJ_SUCCESS;
}

pjmedia_port* pjmedia_conf_get_master_port(pjmedia_conf* conf) {
    return conf ? &conf->master : nullptr;
}

pj_status_t pjmedia_conf_add_port(pjmedia_conf* conf, pjmedia_port* port, const char* name,
                                  int* slot) {
    if (!conf || !port || !name || !slot || !port->info.fmt.is_mono_pcm()) return PJ_EINVAL;

    const std::shared_ptr adapter = PortAdapter::create(port, conf->master.info.fmt, conf->filter);
    if (!adapter) return PJ_ENOMEM;
    const int taken = take_free_slot(*conf, adapter);
    if (taken < 0) return PJ_ETOOMANY;

    pj_log(5, kSender, "Port %s at %u Hz added as slot %d", name, port->info.fmt.clock_rate, taken);
    *slot = taken;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_conf_remove_port(pjmedia_conf* conf, int slot) {
    if (!conf || slot == kMasterSlot) return PJ_EINVAL;

    std::shared_ptr<PortAdapter> removed;  // freed after the lock, which the next cycle needs
    const std::scoped_lock lock{conf->mutex};
    if (!is_taken_locked(*conf, slot)) return PJ_EINVAL;

    removed = std::move(conf->slots[slot].port);
    removed->let_go();
    conf->slots[slot].sources.reset();
    for (Slot& other : conf->slots) other.sources[slot] = false;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_conf_connect_port(pjmedia_conf* conf, int source_slot, int sink_slot) {
    return set_connection(conf, source_slot, sink_slot, true);
}

pj_status_t pjmedia_conf_disconnect_port(pjmedia_conf* conf, int source_slot, int sink_slot) {
    return set_connection(conf, source_slot, sink_slot, false);
}
