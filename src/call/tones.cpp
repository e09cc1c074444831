/*
 * Plays the ringback, busy and interruption tones through a single tone generator on a slot of the
 * conference bridge. The first tone creates the generator's port and later ones use it again, so a
 * new tone replaces the one before. Work on the bridge needs the conf-mutex: functions ending in
 * _locked expect it to be held, the others take it themselves.
 */
#include "call/tones.h"

#include <vector>

#include "call/log.h"
#include "call/ringback_table.h"
#include "framework/media/tone_generator.h"

namespace tl_call {
namespace {

constexpr char kPortName[] = "ringback";
constexpr uint16_t kSteadyToneMsec = 10'000;

constexpr pjmedia_tone_desc kBusyTone[] = {
    {.freq1 = 480, .freq2 = 620, .on_msec = 500, .off_msec = 500},
};
// Two beeps of 200 ms, 200 ms apart, then 3 s of silence: a loop of 3.6 s. With freq2 left at 0
// each beep has a single frequency.
constexpr pjmedia_tone_desc kInterruptionTone[] = {
    {.freq1 = 480, .on_msec = 200, .off_msec = 200},
    {.freq1 = 480, .on_msec = 200, .off_msec = 3000},
};

std::vector<pjmedia_tone_desc> describe(const RingbackTone& tone) {
    std::vector<pjmedia_tone_desc> rings;
    for (const RingbackTone::Ring& ring : tone.cadence) {
        // The first ring without a sounding time ends the cadence: {400, 200}, {400, 2000}, {0, 0}
        // gives two rings and a loop of 3 s.
        if (ring.on_msec == 0) break;
        rings.push_back({tone.freq1, tone.freq2, ring.on_msec, ring.off_msec});
    }
    // A tone without a cadence sounds without a break: there is no pause after the 10 s, and the
    // loop starts them again.
    if (rings.empty()) rings.push_back({tone.freq1, tone.freq2, kSteadyToneMsec});
    return rings;
}

pj_status_t create_ringback_port_locked(tl_call_record& call) {
    if (call.tone_port) return PJ_SUCCESS;
    if (!call.conf) {
        CALL_LOG(1, "No conf bridge present, could not create ringback port");
        return TL_CALL_ENOCONFBRIDGE;
    }
    // Allocated from the call's pool, so the port must not be used once the teardown has reset
    // that pool.
    if (const pj_status_t status = pjmedia_tonegen_create2(
            call.pool.get(), kPortName, call.clock_rate, kChannelCount, call.samples_per_frame,
            kBitsPerSample, PJMEDIA_TONEGEN_LOOP, &call.tone_port)) {
        CALL_LOG(1, "ringback port create error");
        return status;
    }
    if (const pj_status_t status =
            pjmedia_conf_add_port(call.conf, call.tone_port, kPortName, &call.tone_slot)) {
        CALL_LOG(1, "conf add port error");
        return status;
    }
    CALL_LOG(4, "Ringback port created");
    return PJ_SUCCESS;
}

pj_status_t play_locked(tl_call_record& call, std::span<const pjmedia_tone_desc> tones,
                        const char* started) {
    if (const pj_status_t status = create_ringback_port_locked(call)) return status;
    // Without this the generator would queue the new tones behind those it is still looping.
    pjmedia_tonegen_stop(call.tone_port);
    if (const pj_status_t status =
            pjmedia_tonegen_play(call.tone_port, tones, PJMEDIA_TONEGEN_LOOP)) {
        CALL_LOG(1, "tonegen play error");
        return status;
    }
    // After an earlier tone the slot is still connected, and this changes nothing.
    if (const pj_status_t status =
            pjmedia_conf_connect_port(call.conf, call.tone_slot, kDeviceSlot)) {
        CALL_LOG(1, "conf port connect error");
        return status;
    }
    CALL_LOG(4, "%s", started);
    return PJ_SUCCESS;
}

// The generator fades a stopped tone out over its next 5 ms, and from then on gives frames of type
// none, which the bridge mixes as nothing. So its slot stays connected: cut off at once, a tone
// would end mid-wave, with a click.
void silence_locked(tl_call_record& call) {
    // Without a port no tone has been played, so there is nothing to stop.
    if (call.tone_port) pjmedia_tonegen_stop(call.tone_port);
}

}  // namespace

pj_status_t start_ringback(tl_call_record& call) {
    // Looked up before locking, so the conf-mutex is held only for the work on the bridge.
    const auto rings = describe(lookup_ringback_tone(text_of(call.peer_jid)));
    const std::lock_guard lock{call.conf_mutex};
    return play_locked(call, rings, "Ringback started");
}

pj_status_t start_busy_tone(tl_call_record& call) {
    const std::lock_guard lock{call.conf_mutex};
    return play_locked(call, kBusyTone, "Busy tone started");
}

void stop_tones(tl_call_record& call) {
    const std::lock_guard lock{call.conf_mutex};
    silence_locked(call);
    CALL_LOG(4, "Ringback/busy tone stopped");
}

pj_status_t start_interruption_tone_locked(tl_call_record& call) {
    return play_locked(call, kInterruptionTone, "Interruption sound playback started");
}

pj_status_t stop_interruption_tone_locked(tl_call_record& call) {
    if (!call.tone_port) {
        // Normal on a callee, which has played no tone: nothing plays, so nothing went wrong.
        CALL_LOG(4, "No ringback port, cannot stop playback");
        return PJ_EUNKNOWN;
    }
    silence_locked(call);
    CALL_LOG(4, "Interruption sound playback stopped");
    return PJ_SUCCESS;
}

}  // namespace tl_call
