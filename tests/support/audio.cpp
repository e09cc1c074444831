#include "tests/support/audio.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <numeric>
#include <string>

namespace test {
namespace {

constexpr unsigned kLoudnessStepsPerSecond = 100;

double phase(double frequency, unsigned rate, size_t index) {
    return 2 * std::numbers::pi * frequency * static_cast<double>(index) / rate;
}

double mean_square(SampleView signal) {
    double sum = 0;
    for (const double sample : signal) sum += sample * sample;
    return signal.empty() ? 0 : sum / static_cast<double>(signal.size());
}

std::vector<double> loudness(SampleView signal, unsigned rate) {
    const size_t step = rate / kLoudnessStepsPerSecond;
    std::vector<double> levels;
    for (size_t at = 0; at + step <= signal.size(); at += step) {
        levels.push_back(std::sqrt(mean_square(signal.subspan(at, step))));
    }
    return levels;
}

double correlation(std::span<const double> a, std::span<const double> b) {
    const size_t count = std::min(a.size(), b.size());
    if (count == 0) return 0;
    const auto mean = [count](std::span<const double> values) {
        return std::accumulate(values.data(), values.data() + count, 0.0) / count;
    };
    const double mean_a = mean(a);
    const double mean_b = mean(b);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < count; ++i) {
        ab += (a[i] - mean_a) * (b[i] - mean_b);
        aa += (a[i] - mean_a) * (a[i] - mean_a);
        bb += (b[i] - mean_b) * (b[i] - mean_b);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

struct Fit {
    double likeness = 0;
    size_t delay = 0;  ///< in loudness steps
};

Fit best_fit(SampleView spoken, SampleView heard, unsigned rate, double max_delay_seconds) {
    const auto said = loudness(spoken, rate);
    const auto got = loudness(heard, rate);
    // A short overlap would fit by chance.
    const size_t max_delay =
        std::min<size_t>(std::lround(max_delay_seconds * kLoudnessStepsPerSecond), got.size() / 2);
    Fit best;
    for (size_t delay = 0; delay <= max_delay; ++delay) {
        const double likeness = correlation(said, std::span(got).subspan(delay));
        if (likeness > best.likeness) best = {likeness, delay};
    }
    return best;
}

}  // namespace

Samples speech(unsigned rate, double seconds, Voice voice) {
    const std::string path = std::string(TALVORYN_BUILD_FOLDER "/speech/") +
                             (voice == Voice::first ? "first_" : "second_") + std::to_string(rate) +
                             ".raw";
    Samples once(std::filesystem::file_size(path) / sizeof(int16_t));
    std::ifstream(path, std::ios::binary)
        .read(reinterpret_cast<char*>(once.data()), std::ssize(std::as_bytes(std::span(once))));

    Samples samples(std::lround(seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = once[i % once.size()];
    return samples;
}

Samples sine(double frequency, unsigned rate, double seconds, double amplitude) {
    Samples samples(std::lround(seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(phase(frequency, rate, i))));
    }
    return samples;
}

double level_db(SampleView signal) {
    return 10 * std::log10(std::max(mean_square(signal) / (32768.0 * 32768.0), 1e-12));
}

double tone_to_noise_db(SampleView signal, double frequency, unsigned rate) {
    // The least-squares fit of a sine and a cosine.
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (size_t i = 0; i < signal.size(); ++i) {
        const double s = std::sin(phase(frequency, rate, i));
        const double c = std::cos(phase(frequency, rate, i));
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += signal[i] * s;
        xc += signal[i] * c;
    }
    const double tone = (xs * xs * cc + xc * xc * ss - 2 * xs * xc * sc) / (ss * cc - sc * sc);
    const double noise = mean_square(signal) * static_cast<double>(signal.size()) - tone;
    return 10 * std::log10(std::max(tone, 1e-9) / std::max(noise, 1e-9));
}

double speech_likeness(SampleView spoken, SampleView heard, unsigned rate,
                       double max_delay_seconds) {
    return best_fit(spoken, heard, rate, max_delay_seconds).likeness;
}

double speech_delay(SampleView spoken, SampleView heard, unsigned rate, double max_delay_seconds) {
    const Fit fit = best_fit(spoken, heard, rate, max_delay_seconds);
    return static_cast<double>(fit.delay) / kLoudnessStepsPerSecond;
}

}  // namespace test
