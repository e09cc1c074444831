// A stretch of 16-bit mono sound, in memory and as a WAV file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace phone {

struct Sound {
    int rate;
    std::vector<int16_t> samples;
};

// Both throw `std::runtime_error`.
Sound read_wav(const std::filesystem::path& path);
void write_wav(const std::filesystem::path& path, const Sound& sound);

/// The same sound at another rate, with no delay added.
Sound resample(const Sound& sound, int rate);

}  // namespace phone
