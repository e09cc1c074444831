/*
 * Plays a WAV file into the simulated microphone, records the simulated speaker, and keeps the
 * forced results and the log of calls. Each of these three parts is a plain struct held by Shared,
 * which runs all work on it under that part's own lock. Audio threads bring buffers with a
 * Position, from which the time of each sample follows, so a late buffer still lands in its proper
 * place. Slow work, such as files and mixing, is done on copies outside the locks; finish_speaker
 * must be called for a recording to reach its file.
 */
#include "host/phone_audio/phone_audio.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "host/phone_audio/sound.h"

namespace phone {
namespace {

// Rounds to the nearest sample, since a time held as a double can fall just short of a whole one:
// 0.02 s at 44100 Hz has to give 882, not 881.
int64_t samples_in(Seconds time, int rate) {
    return std::llround(time.count() * rate);
}

struct Microphone {
    std::optional<Sound> sound;
    bool repeat = false;
    // The sound resampled to each rate that has been asked for, so that each rate is made only
    // once.
    std::map<int, Sound> by_rate;
    std::optional<Clock::time_point> start;
    Seconds progress{};

    void capture(const Position& position, std::span<int16_t> out) {
        std::ranges::fill(out, int16_t{0});
        if (!sound) return;
        // The first buffer captured after the sound was set fixes its start, which need not be the
        // start of the recorder's run.
        if (!start) start = position.time_after(0);
        progress = position.time_after(out.size()) - *start;

        const std::vector<int16_t>& samples = at_rate(position.rate).samples;
        const auto length = static_cast<int64_t>(samples.size());
        // Counts from the sound's start and not the run's. If the sound came in at sample 1600 of
        // a 16000 Hz run, the run began 0.1 s before it, so the index is -1600 + 1600 = 0. A later
        // run carries on as if the sound had kept playing in between.
        int64_t index = samples_in(position.run_start - *start, position.rate) + position.sample;
        for (int16_t& sample : out) {
            if (repeat && length > 0) index %= length;
            // Whatever lies outside the sound keeps the zero from the fill above.
            if (index >= 0 && index < length) sample = samples[index];
            ++index;
        }
    }

    // Needs a sound to be set. The reference stays good while other rates are added, as a map does
    // not move its elements.
    const Sound& at_rate(int rate) {
        if (!by_rate.contains(rate)) by_rate.emplace(rate, resample(*sound, rate));
        return by_rate.at(rate);
    }
};

// Each run is kept as it was played, and they are mixed only at the end: that keeps resampling off
// the audio threads.
struct Speaker {
    struct Run {
        // When the first recorded buffer was due. This is later than the player's run_start if
        // recording began in the middle of a run.
        Clock::time_point start;
        Sound sound;
    };

    std::optional<std::filesystem::path> file;
    int rate = 0;
    std::map<std::pair<Clock::time_point, int>, Run> runs;
    std::optional<Clock::time_point> start;
    Seconds progress{};
    Seconds lateness{};

    void play(const Position& position, std::span<const int16_t> samples) {
        if (!file) return;
        const Clock::time_point due = position.time_after(0);
        if (!start) start = due;
        // The recording ends with the latest end of any buffer, so a buffer that finishes earlier,
        // from a second player, cannot shorten it.
        progress = std::max<Seconds>(progress, position.time_after(samples.size()) - *start);
        lateness = std::max<Seconds>(lateness, Clock::now() - due);

        // Buffers with the same run start and rate belong to one run, and try_emplace keeps the
        // entry that is there. They are appended in order of arrival without a look at their
        // sample number, so a run has to deliver them in sequence.
        const auto run =
            runs.try_emplace({position.run_start, position.rate}, Run{due, {position.rate}}).first;
        std::vector<int16_t>& kept = run->second.sound.samples;
        kept.insert(kept.end(), samples.begin(), samples.end());
    }

    Sound mix() const {
        std::vector<int16_t> mixed(samples_in(progress, rate));
        for (const auto& [key, run] : runs) {
            // start is set whenever there is a run, because play sets it before adding one.
            int64_t index = samples_in(run.start - *start, rate);
            for (const int16_t sample : resample(run.sound, rate).samples) {
                // Rounding between rates can push a sample just past the end, and a run may have
                // begun before the recording's start.
                if (index >= 0 && index < std::ssize(mixed)) {
                    // The sum is an int, so it cannot wrap before it is clamped: 30000 + 10000
                    // becomes 32767.
                    mixed[index] = std::clamp(mixed[index] + sample, INT16_MIN, INT16_MAX);
                }
                ++index;
            }
        }
        return {rate, std::move(mixed)};
    }
};

struct Switchboard {
    std::map<std::string, int, std::less<>> forced;
    std::vector<std::string> calls;
};

// Runs the work on the phone's one part of that type, under that part's lock. The parts are never
// destroyed, since audio threads may outlive `main`.
template <typename Part>
class Shared {
public:
    // The work must not use the same part again, as the mutex is not recursive. The result is
    // returned by value, so no reference to the part leaves the lock this way.
    static auto use(auto work) {
        Shared& shared = instance();
        const std::lock_guard lock(shared.mutex_);
        return work(shared.part_);
    }

    static void replace(Part part) {
        use([&](Part& current) { current = std::move(part); });
    }

    template <typename Field>
    static Field get(Field Part::*field) {
        return use([&](const Part& part) { return part.*field; });
    }

private:
    static Shared& instance() {
        static Shared* const shared = new Shared;
        return *shared;
    }

    std::mutex mutex_;
    Part part_;
};

}  // namespace

void reset() {
    Shared<Microphone>::replace({});
    Shared<Speaker>::replace({});
    Shared<Switchboard>::replace({});
}

void play_into_microphone(const std::filesystem::path& wav, bool repeat) {
    // Reading and resampling come before the replacement, so a failure leaves the earlier sound in
    // place. The new microphone has no start and no progress until its first capture.
    Microphone next{.sound = read_wav(wav), .repeat = repeat};
    // Here rather than in the capture that first asks for a rate: on an emulated processor a whole
    // sound takes long enough to resample that the audio thread would stall. The same sound again
    // keeps what was made of it.
    const auto earlier = Shared<Microphone>::use([](const Microphone& microphone) {
        return std::pair{microphone.sound, microphone.by_rate};
    });
    const bool same = earlier.first && earlier.first->rate == next.sound->rate &&
                      earlier.first->samples == next.sound->samples;
    for (const auto& [rate, sound] : earlier.second) {
        next.by_rate.emplace(rate, same ? sound : resample(*next.sound, rate));
    }
    Shared<Microphone>::replace(std::move(next));
}

std::optional<Clock::time_point> microphone_start() {
    return Shared<Microphone>::get(&Microphone::start);
}

Seconds microphone_progress() {
    return Shared<Microphone>::get(&Microphone::progress);
}

void record_speaker(const std::filesystem::path& wav, int rate) {
    if (rate <= 0) throw std::runtime_error("the speaker needs a rate");
    write_wav(wav, {rate});  // fails now, and not when the call is over
    Shared<Speaker>::replace({.file = wav, .rate = rate});
}

void finish_speaker() {
    // Takes the file and the runs out under the lock, then mixes and writes without it. With no
    // file left, later buffers are ignored and a second call writes nothing, while start, progress
    // and lateness can still be read.
    const Speaker finished = Shared<Speaker>::use([](Speaker& speaker) {
        return Speaker{std::exchange(speaker.file, {}), speaker.rate,
                       std::exchange(speaker.runs, {}), speaker.start, speaker.progress};
    });
    if (finished.file) write_wav(*finished.file, finished.mix());
}

std::optional<Clock::time_point> speaker_start() {
    return Shared<Speaker>::get(&Speaker::start);
}

Seconds speaker_progress() {
    return Shared<Speaker>::get(&Speaker::progress);
}

Seconds speaker_lateness() {
    return Shared<Speaker>::get(&Speaker::lateness);
}

void force(const std::string& call, std::optional<int> result) {
    Shared<Switchboard>::use([&](Switchboard& board) {
        // Erased first because emplace would leave an existing result unchanged.
        board.forced.erase(call);
        if (result) board.forced.emplace(call, *result);
    });
}

std::vector<std::string> calls() {
    return Shared<Switchboard>::get(&Switchboard::calls);
}

std::optional<int> forced(std::string_view call) {
    return Shared<Switchboard>::use([&](const Switchboard& board) {
        const auto entry = board.forced.find(call);
        return entry == board.forced.end() ? std::nullopt : std::optional(entry->second);
    });
}

std::optional<int> note(std::string_view call, std::string_view details) {
    std::string line(call);
    if (!details.empty()) line.append(" ").append(details);
    Shared<Switchboard>::use([&](Switchboard& board) { board.calls.push_back(std::move(line)); });
    // This takes the lock a second time, which is possible only because the work above has already
    // released it.
    return forced(call);
}

void capture(const Position& position, std::span<int16_t> samples) {
    Shared<Microphone>::use([&](Microphone& microphone) { microphone.capture(position, samples); });
}

void play(const Position& position, std::span<const int16_t> samples) {
    Shared<Speaker>::use([&](Speaker& speaker) { speaker.play(position, samples); });
}

}  // namespace phone
