// Signals to feed in, and measures of what comes out.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace test {

using Samples = std::vector<int16_t>;
using SampleView = std::span<const int16_t>;

enum class Voice { first, second };

/// Synthetic speech at 8000, 16000, 24000 or 48000 Hz, repeated after about 15 s as often as
/// needed.
Samples speech(unsigned rate, double seconds, Voice voice = Voice::first);

Samples sine(double frequency, unsigned rate, double seconds, double amplitude = 8000);

/// The RMS level in dB below full scale; -120 for silence.
double level_db(SampleView signal);

/// How far the sine of that frequency that fits the signal best stands above all the rest, in dB.
double tone_to_noise_db(SampleView signal, double frequency, unsigned rate);

/// Whether `heard` is the speech that was `spoken`, whatever a codec did to the waveform: the
/// correlation of their loudness over time, at the delay of up to `max_delay_seconds` that fits
/// best. The same speech gives about 0.9 or more, other speech less than 0.5, silence 0.
double speech_likeness(SampleView spoken, SampleView heard, unsigned rate,
                       double max_delay_seconds = 1);

/// The delay in seconds, to a hundredth, at which `heard` is most like `spoken` by the measure
/// above, when both begin at the same instant.
double speech_delay(SampleView spoken, SampleView heard, unsigned rate,
                    double max_delay_seconds = 1);

}  // namespace test
