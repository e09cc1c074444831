/*
 * Reads and writes 16-bit mono WAV files and converts sound between sample rates. A WAV file is a
 * RIFF chunk whose content is the word WAVE followed by further chunks, so find_chunk and chunk
 * serve both levels. Format is copied to and from the file byte for byte, and its defaults double
 * as the only format that is accepted.
 */
#include "host/phone_audio/sound.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace phone {
namespace {

static_assert(std::endian::native == std::endian::little, "WAV fields are copied as they are");

// The fields lie as in the file's format chunk, 16 bytes without padding, so their order and sizes
// must stay.
struct Format {
    uint16_t encoding = 1;  // PCM
    uint16_t channels = 1;
    uint32_t rate = 0;
    // Follows from the rate, as 16000 gives 32000, so setting the rate alone makes a complete
    // format.
    uint32_t bytes_per_second = rate * sizeof(int16_t);
    uint16_t bytes_per_sample = sizeof(int16_t);
    uint16_t bits_per_sample = 16;

    bool operator==(const Format&) const = default;
};

constexpr size_t kTagSize = 4;
constexpr size_t kChunkHeaderSize = kTagSize + sizeof(uint32_t);

// The content of the first chunk of that name; empty when there is none.
std::string_view find_chunk(std::string_view chunks, std::string_view name) {
    while (chunks.size() >= kChunkHeaderSize) {
        uint32_t size = 0;
        std::memcpy(&size, &chunks[kTagSize], sizeof size);
        // substr stops at the end of the input, so a chunk that claims more than is there yields
        // what is left.
        const std::string_view content = chunks.substr(kChunkHeaderSize, size);
        if (chunks.starts_with(name)) return content;
        // A chunk of odd size is followed by a padding byte: size 5 takes 8 + 5 + 1 = 14 bytes.
        const size_t padded = kChunkHeaderSize + content.size() + size % 2;
        chunks.remove_prefix(std::min(padded, chunks.size()));
    }
    return {};
}

// Adds no padding byte, so the size has to be even, as it is for the format, the samples and the
// whole.
std::string chunk(std::string_view name, const void* content, uint32_t size) {
    return std::string(name)
        .append(reinterpret_cast<const char*>(&size), sizeof size)
        .append(static_cast<const char*>(content), size);
}

}  // namespace

Sound read_wav(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    const std::string bytes(std::istreambuf_iterator<char>(file), {});

    const std::string_view riff = find_chunk(bytes, "RIFF");
    const std::string_view chunks = riff.starts_with("WAVE") ? riff.substr(kTagSize) : "";
    Format format;
    // Copies at most 16 bytes, so extra fields of a longer chunk are ignored. Without the chunk
    // the rate stays 0, which the next check has to refuse by itself because all the other
    // defaults would match.
    find_chunk(chunks, "fmt ").copy(reinterpret_cast<char*>(&format), sizeof format);
    if (format.rate == 0 || format != Format{.rate = format.rate}) {
        throw std::runtime_error(path.string() + " is not a 16-bit mono WAV file");
    }

    const std::string_view data = find_chunk(chunks, "data");
    // An odd last byte is dropped, and a missing data chunk gives a sound without samples.
    Sound sound{static_cast<int>(format.rate), std::vector<int16_t>(data.size() / sizeof(int16_t))};
    data.copy(reinterpret_cast<char*>(sound.samples.data()),
              sound.samples.size() * sizeof(int16_t));
    return sound;
}

void write_wav(const std::filesystem::path& path, const Sound& sound) {
    const Format format{.rate = static_cast<uint32_t>(sound.rate)};
    const std::string wave =
        "WAVE" + chunk("fmt ", &format, sizeof format) +
        chunk("data", sound.samples.data(), sound.samples.size() * sizeof(int16_t));

    std::ofstream file(path, std::ios::binary);
    // Flushed before the check, so that an error in writing buffered bytes is noticed too.
    file << chunk("RIFF", wave.data(), wave.size()) << std::flush;
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

Sound resample(const Sound& sound, int rate) {
    if (sound.rate == rate || sound.samples.empty()) return {rate, sound.samples};

    const std::unique_ptr<SpeexResamplerState, decltype(&speex_resampler_destroy)> resampler(
        speex_resampler_init(1, sound.rate, rate, SPEEX_RESAMPLER_QUALITY_DEFAULT, nullptr),
        speex_resampler_destroy);
    if (!resampler) throw std::runtime_error("cannot resample to " + std::to_string(rate) + " Hz");
    // Leaves out the filter's leading delay, so the output begins with the sound itself.
    speex_resampler_skip_zeros(resampler.get());

    // Silence at the end pushes the last samples through the filter.
    std::vector<int16_t> input = sound.samples;
    input.resize(input.size() + speex_resampler_get_input_latency(resampler.get()));
    // The product needs 64 bits for long sounds. As an example of the length, 441 samples at 44100
    // Hz become 160 at 16000 Hz.
    std::vector<int16_t> output(uint64_t{sound.samples.size()} * rate / sound.rate);
    spx_uint32_t input_size = input.size();
    spx_uint32_t output_size = output.size();
    speex_resampler_process_int(resampler.get(), 0, input.data(), &input_size, output.data(),
                                &output_size);
    return {rate, std::move(output)};
}

}  // namespace phone
