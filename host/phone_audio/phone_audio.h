// The one microphone and the one speaker of the stand-in phone, behind both libOpenSLES.so and the
// android.media classes, and the controls by which a test steers them. Java has the same controls
// in com.talvoryn.host.PhoneAudio. Any thread may call anything here.
//
// Both run at the pace of real time, but lose nothing on a busy machine: a thread that comes late
// catches up, and `speaker_lateness` tells how late that was.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#pragma GCC visibility push(default)

namespace phone {

/// The system's monotonic clock, so times compare across processes and with `System.nanoTime`.
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// For tests. Those that take a file throw `std::runtime_error` when it cannot be used.

/// Back to a silent microphone, an unrecorded speaker, no forced results and no calls noted.
void reset();

/// The microphone hears this 16-bit mono WAV file, from the next buffer that is captured on; then
/// silence, or the file again.
void play_into_microphone(const std::filesystem::path& wav, bool repeat = false);
/// When the file's first sample was spoken, once it has been. Sample n follows n / rate later.
std::optional<Clock::time_point> microphone_start();
/// How much has been captured, counted from that first sample.
Seconds microphone_progress();

/// Keeps all that the speaker plays from now on, for `finish_speaker` to write to a WAV file of
/// that rate. The time between two runs of a player is silence in the file.
void record_speaker(const std::filesystem::path& wav, int rate);
void finish_speaker();
/// When the recording's first sample was heard, once it has been. Sample n follows n / rate later.
std::optional<Clock::time_point> speaker_start();
/// How long the recording is so far.
Seconds speaker_progress();
/// The longest that a recorded buffer came after its time. A real speaker would have had a gap.
Seconds speaker_lateness();

/// Makes every further call of that name, as "Player.Realize", give this result and do nothing
/// else. No result takes the force away. "Player.Completion" and "Recorder.Completion", forced to
/// any result, hold each completion of the OpenSL ES stand-in back until the force is taken away.
void force(const std::string& call, std::optional<int> result);

/// All calls so far but those made for each buffer, each as its name and what was asked for.
std::vector<std::string> calls();

// For the stand-ins.

std::optional<int> forced(std::string_view call);
/// Adds to `calls`, and returns the forced result.
std::optional<int> note(std::string_view call, std::string_view details = {});

/// A place in one unbroken run of a player or a recorder.
struct Position {
    Clock::time_point run_start;
    int rate;
    int64_t sample;

    Clock::time_point time_after(size_t samples) const {
        const Seconds offset(static_cast<double>(sample + samples) / rate);
        return run_start + std::chrono::duration_cast<Clock::duration>(offset);
    }
};

// Neither of these waits: keeping the pace is the caller's job.
void capture(const Position& position, std::span<int16_t> samples);
void play(const Position& position, std::span<const int16_t> samples);

}  // namespace phone

#pragma GCC visibility pop
