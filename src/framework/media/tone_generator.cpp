/*
 * Synthesizes queued tones one sample at a time. For each sample, the queue's position decides
 * which sound is wanted, the oscillator moves one step towards it, and then the queue advances.
 * The oscillator keeps its own sound and loudness, so it can still be fading out when the queue is
 * already empty. Playing, stopping and reading share this state under the mutex, and the functions
 * ending in `_locked` expect it to be held.
 */
#include "framework/media/tone_generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <numbers>

#include "framework/media/samples.h"

namespace {

constexpr size_t kQueueCapacity = 32;
constexpr unsigned kFadeMs = 5;
constexpr uint16_t kDefaultVolume = 12288;

/// What is heard of a tone, apart from its cadence.
struct Sound {
    uint16_t freq1;
    uint16_t freq2;
    uint16_t volume;

    // Decides whether one tone can run on into the next or has to fade out first.
    bool operator==(const Sound&) const = default;
};

struct Tone {
    Sound sound;
    size_t on_samples;
    size_t off_samples;
};

struct ToneGenerator : pjmedia_port {
    bool always_loops;
    size_t fade_samples;

    std::mutex mutex;  ///< guards the rest
    std::array<Tone, kQueueCapacity> queue;
    size_t count;
    bool loops;
    size_t current;   ///< in the queue
    size_t position;  ///< in the current tone

    // The oscillator. It changes its sound only while it is silent, which is why nothing clicks.
    Sound sound;
    size_t loudness;  ///< from 0 to `fade_samples`
    unsigned phase;   ///< samples into the second, in which every frequency has whole cycles
};

const Tone* next_tone_locked(const ToneGenerator& generator) {
    if (generator.current + 1 < generator.count) return &generator.queue[generator.current + 1];
    // In a loop the first tone follows the last, so a single looping tone is its own successor.
    return generator.loops ? generator.queue.data() : nullptr;
}

/// The sound that the oscillator should be making, or none if it should be fading out.
const Sound* wanted_sound_locked(const ToneGenerator& generator) {
    if (generator.count == 0) return nullptr;

    const Tone& tone = generator.queue[generator.current];
    // The fade-out lies inside the tone's on time. At 8000 Hz a fade is 40 samples, so a tone of
    // 800 is wanted up to position 759 and reaches silence with position 799.
    if (generator.position + generator.fade_samples < tone.on_samples) return &tone.sound;

    const Tone* next = next_tone_locked(generator);
    // Without a pause, an equal sound that follows needs no dip in between.
    const bool carries_on = tone.off_samples == 0 && next && next->sound == tone.sound;
    return carries_on ? &tone.sound : nullptr;
}

void clear_queue_locked(ToneGenerator& generator) {
    generator.count = 0;
    generator.current = 0;
    generator.position = 0;
}

void advance_queue_locked(ToneGenerator& generator) {
    if (generator.count == 0) return;

    const Tone& tone = generator.queue[generator.current];
    // At most one tone is passed per sample, so even a tone of zero length takes up one sample,
    // and a loop of such tones cannot hang.
    if (++generator.position < tone.on_samples + tone.off_samples) return;

    if (const Tone* next = next_tone_locked(generator)) {
        generator.current = next - generator.queue.data();
        generator.position = 0;
    } else {
        clear_queue_locked(generator);
    }
}

int16_t oscillate_locked(ToneGenerator& generator, const Sound* wanted) {
    if (generator.loudness == 0) {
        if (!wanted) return 0;
        // The sound is copied, because the fade-out may outlast its entry in the queue.
        generator.sound = *wanted;
        generator.phase = 0;
    }
    if (wanted && *wanted == generator.sound) {
        generator.loudness = std::min(generator.loudness + 1, generator.fade_samples);
    } else {
        // Cannot go below 0: out of silence, the sound has just been taken from `wanted`, which
        // leads to the other branch.
        --generator.loudness;
    }

    const unsigned rate = generator.info.fmt.clock_rate;
    // The angle of a 1 Hz wave, which each frequency then multiplies.
    const double angle_per_hz = 2 * std::numbers::pi * generator.phase / rate;
    generator.phase = (generator.phase + 1) % rate;

    const Sound& sound = generator.sound;
    double wave = std::sin(angle_per_hz * sound.freq1);
    // The mean of two sines stays within -1 and 1, so two frequencies peak no higher than
    // `volume`.
    if (sound.freq2 != 0) wave = (wave + std::sin(angle_per_hz * sound.freq2)) / 2;
    // `wave` is a double, so the whole product is, and the division keeps its fraction: a loudness
    // of 20 out of 40 halves the amplitude.
    return saturate_sample(wave * sound.volume * generator.loudness / generator.fade_samples);
}

pj_status_t get_frame(pjmedia_port* port, pjmedia_frame* frame) {
    auto& generator = *static_cast<ToneGenerator*>(port);
    const std::scoped_lock lock{generator.mutex};
    // An empty queue alone is not enough, as a fade-out may still have to be heard. If that ends
    // within a frame, the rest of the frame is zeros.
    if (generator.count == 0 && generator.loudness == 0) {
        frame->type = PJMEDIA_FRAME_TYPE_NONE;
        return PJ_SUCCESS;
    }

    for (int16_t& sample : frame->samples()) {
        // Must come before the queue advances: the wanted sound points into the queue, and
        // position 0 would otherwise be skipped.
        sample = oscillate_locked(generator, wanted_sound_locked(generator));
        advance_queue_locked(generator);
    }
    frame->type = PJMEDIA_FRAME_TYPE_AUDIO;
    return PJ_SUCCESS;
}

ToneGenerator* as_generator(pjmedia_port* port) {
    // The callback identifies the ports made here, and only those may be cast.
    return port && port->get_frame == get_frame ? static_cast<ToneGenerator*>(port) : nullptr;
}

}  // namespace

pj_status_t pjmedia_tonegen_create2(pj_pool_t* pool, const char* name, unsigned clock_rate,
                                    unsigned channel_count, unsigned samples_per_frame,
                                    unsigned bits_per_sample, unsigned options,
                                    pjmedia_port** port) {
    const pjmedia_audio_format format{clock_rate, channel_count, samples_per_frame,
                                      bits_per_sample};
    if (!pool || !name || !port || !format.is_mono_pcm()) return PJ_EINVAL;

    auto* generator = pool->make<ToneGenerator>();
    if (!generator) return PJ_ENOMEM;
    pjmedia_port_info_init(&generator->info, name, format);
    generator->get_frame = get_frame;
    generator->always_loops = options & PJMEDIA_TONEGEN_LOOP;
    // At least 1, since the loudness is divided by it; below 200 Hz, 5 ms would round down to 0.
    generator->fade_samples = std::max<size_t>(samples_in_ms(kFadeMs, clock_rate), 1);
    *port = generator;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_tonegen_play(pjmedia_port* port, std::span<const pjmedia_tone_desc> tones,
                                 unsigned options) {
    ToneGenerator* generator = as_generator(port);
    if (!generator || tones.empty()) return PJ_EINVAL;

    const std::scoped_lock lock{generator->mutex};
    // The tones are taken all together or not at all. Tones already played still count, because
    // the queue is emptied only at its end or by a stop: with 30 in it, 3 more are refused.
    if (tones.size() > kQueueCapacity - generator->count) return PJ_ETOOMANY;

    const unsigned rate = port->info.fmt.clock_rate;
    for (const pjmedia_tone_desc& tone : tones) {
        generator->queue[generator->count++] = {
            .sound = {tone.freq1, tone.freq2, tone.volume != 0 ? tone.volume : kDefaultVolume},
            .on_samples = samples_in_ms(tone.on_msec, rate),
            .off_samples = samples_in_ms(tone.off_msec, rate)};
    }
    // Applies to the whole queue and replaces the earlier choice, so a later call without the flag
    // lets a loop run out, unless the port was created looping.
    generator->loops = generator->always_loops || (options & PJMEDIA_TONEGEN_LOOP);
    return PJ_SUCCESS;
}

pj_status_t pjmedia_tonegen_stop(pjmedia_port* port) {
    ToneGenerator* generator = as_generator(port);
    if (!generator) return PJ_EINVAL;

    const std::scoped_lock lock{generator->mutex};
    // If the last stop's fade-out is still unread, the port was disconnected in the meantime.
    // Played now, out of silence, it would be a click.
    if (generator->count == 0) generator->loudness = 0;
    // The loudness of a tone cut off here is kept, and the next reads fade it out from there.
    clear_queue_locked(*generator);
    return PJ_SUCCESS;
}
