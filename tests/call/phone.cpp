#include "tests/call/phone.h"

#include <arpa/inet.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "framework/base/random.h"

namespace test {
namespace {

struct KeyContext {
    Phone* phone;
    std::array<uint8_t, TL_CALL_DH_VALUE_LEN> public_value;
};

int gen_public_key(uint8_t* public_value, int* length, void** context, void* phone) {
    auto made = std::make_unique<KeyContext>(KeyContext{static_cast<Phone*>(phone)});
    if (const pj_status_t status = pj_random_bytes(made->public_value)) return status;
    std::ranges::copy(made->public_value, public_value);
    ++made->phone->key_contexts;
    *length = TL_CALL_DH_VALUE_LEN;
    *context = made.release();
    return 0;
}

int derive_shared_key(const uint8_t* peer_value, int, void* context, uint8_t* secret, int*, void*) {
    const auto& own = *static_cast<KeyContext*>(context);
    std::transform(own.public_value.begin(), own.public_value.end(), peer_value, secret,
                   std::bit_xor{});
    return own.phone->derivation_fails ? -1 : 0;
}

void free_context(void* context) {
    const std::unique_ptr<KeyContext> own{static_cast<KeyContext*>(context)};
    --own->phone->key_contexts;
}

int random_bytes(uint8_t* buffer, int length, void*) {
    return pj_random_bytes({buffer, static_cast<size_t>(length)});
}

Samples last_heard(const AudioDevice& device) {
    const Samples all = device.speaker();
    const ptrdiff_t wanted = device.state().param.clock_rate / 5;
    return std::ssize(all) < wanted ? Samples{} : Samples{all.end() - wanted, all.end()};
}

}  // namespace

Phone::Phone(AudioDevice::Pace pace) : device(pace) {
    if (voip_init() != PJ_SUCCESS) throw std::runtime_error("the engine does not start");
    tl_call_set_event_callback(
        [](tl_call_event event, void* self, const void* payload) {
            static_cast<Phone*>(self)->note(
                event == TL_CALL_EVENT_STATE_CHANGED
                    ? Step{static_cast<const tl_call_info*>(payload)->state}
                    : Step{event},
                payload);
        },
        this);
    tl_call_set_signaling_callback(
        [](std::span<const uint8_t> record, void* self) {
            auto& phone = *static_cast<Phone*>(self);
            const auto type = static_cast<tl_call_msg_type>(record.front());
            if (type == phone.unsendable) return -1;
            {
                const std::scoped_lock lock(phone.mutex_);
                phone.sent_[type].assign(record.begin(), record.end());
            }
            phone.note(type, &record);
            return static_cast<int>(record.size());
        },
        this);
    tl_call_set_thread_exit_callback([](void* self) { ++static_cast<Phone*>(self)->workers_ended; },
                                     this);
}

Phone::~Phone() {
    set_hook(nullptr);
    voip_deinit();
    tl_call_set_event_callback(nullptr, nullptr);
    tl_call_set_signaling_callback(nullptr, nullptr);
    tl_call_set_thread_exit_callback(nullptr, nullptr);
    tl_call_set_sample_rates_callback(nullptr);
    tl_call_set_fallback_keys({}, {});
    debug_set_p2p_transport_enabled(true);
}

void Phone::set_hook(Hook hook) {
    const std::scoped_lock lock(mutex_);
    hook_ = std::move(hook);
}

void Phone::use_diffie_hellman() {
    const tl_call_crypto_ops ops{gen_public_key, derive_shared_key, free_context, random_bytes,
                                 this};
    tl_call_set_crypto_ops(&ops);
}

void Phone::note(const Step& step, const void* payload) {
    std::unique_lock lock(mutex_);
    journal_.push_back(step);
    ++counts_[step.text];
    const Hook hook = hook_;
    lock.unlock();
    if (hook) hook(step, payload);
}

bool Phone::workers_are_gone() {
    for (const auto& thread : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::ifstream(thread.path() / "comm") >> name;
        if (name == "p2p_thread") return false;
    }
    return true;
}

Journal Phone::take_journal() {
    const std::scoped_lock lock(mutex_);
    return std::exchange(journal_, {});
}

int Phone::count(const Step& step) const {
    const std::scoped_lock lock(mutex_);
    const auto found = counts_.find(step.text);
    return found == counts_.end() ? 0 : found->second;
}

void add_server_part(tl_call_relay_addr_list& relays, tl_call_relay_token_list& tokens,
                     tl_call_voip_params& params, uint16_t relay_port) {
    tl_call_get_default_voip_params(&params);
    if (relay_port == 0) return;
    relays.add({htonl(INADDR_LOOPBACK), htons(relay_port)});
    tokens.add({{'t', 'o', 'k', 'e', 'n'}, 5});
}

tl_call_msg_offer offer_from_peer(uint16_t relay_port, int32_t key_len) {
    auto offer = keyed_from_peer<tl_call_msg_offer>(key_len);
    add_server_part(offer.relays, offer.tokens, offer.voip_params, relay_port);
    return offer;
}

tl_call_msg_relay_info relay_info_from_server(uint16_t relay_port) {
    auto info = from_peer<tl_call_msg_relay_info>();
    add_server_part(info.relays, info.tokens, info.voip_params, relay_port);
    return info;
}

tl_call_field_stats field_stats() {
    tl_call_field_stats stats{};
    tl_call_get_field_stats(&stats);
    return stats;
}

bool hears(const AudioDevice& device, double frequency, double min_db) {
    const Samples heard = last_heard(device);
    return !heard.empty() && level_db(heard) > -35 &&
           tone_to_noise_db(heard, frequency, device.state().param.clock_rate) > min_db;
}

bool hears_nothing(const AudioDevice& device) {
    const Samples heard = last_heard(device);
    return !heard.empty() && level_db(heard) < -60;
}

std::vector<int> cadence_msec(const AudioDevice& device, size_t skip) {
    constexpr int kStepMsec = 10;
    const Samples all = device.speaker();
    const size_t step = device.state().param.clock_rate * kStepMsec / 1000;
    std::vector<int> stretches;
    bool sounding = false;
    for (size_t at = skip; at + step <= all.size(); at += step) {
        const bool now = level_db(SampleView{all}.subspan(at, step)) > -40;
        if (stretches.empty() || now != sounding) stretches.push_back(0);
        sounding = now;
        stretches.back() += kStepMsec;
    }
    if (stretches.size() < 2) return {};
    return {stretches.begin() + 1, stretches.end() - 1};
}

}  // namespace test
