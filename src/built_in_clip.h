// The built-in clip: a chime of two notes, a fifth apart, that the compiler synthesises into the
// image of a WAV file. 16 kHz, mono, 16 bits, 1.024 s.
#pragma once

#include <array>
#include <cstdint>
#include <numbers>
#include <span>

#include "framework/base/bytes.h"

namespace built_in_clip {

inline constexpr uint32_t kRateHz = 16000;
inline constexpr uint32_t kSampleCount = 16384;
inline constexpr uint32_t kHeaderBytes = 80;
inline constexpr uint32_t kSampleBytes = kSampleCount * sizeof(int16_t);

using Image = std::array<uint8_t, kHeaderBytes + kSampleBytes>;

/// A sine that dies away: each sample follows from the two before it.
struct Bell {
    constexpr Bell(double pitch_hz, double amplitude) {
        // The angle is small, so three terms of each series are plenty.
        const double w = 2 * std::numbers::pi * pitch_hz / kRateHz;
        feedback = 2 * kDecay * (1 - w * w / 2 + w * w * w * w / 24);
        before_last = -amplitude * (w - w * w * w / 6 + w * w * w * w * w / 120);
    }

    constexpr double next() {
        const double sample = feedback * last - kDecay * kDecay * before_last;
        before_last = last;
        return last = sample;
    }

    /// For each sample. The second note is 65 dB down at the end.
    static constexpr double kDecay = 0.9994;
    double feedback = 0;
    double last = 0;
    double before_last = 0;
};

constexpr void write_header(ByteWriter out) {
    out.text("RIFF");
    out.u32_le(sizeof(Image) - 8);
    out.text("WAVE");

    out.text("fmt ");
    out.u32_le(18);
    out.u16_le(1);  // PCM
    out.u16_le(1);  // channels
    out.u32_le(kRateHz);
    out.u32_le(kRateHz * sizeof(int16_t));
    out.u16_le(sizeof(int16_t));
    out.u16_le(16);  // bits
    out.u16_le(0);   // extra bytes

    out.text("LIST");
    out.u32_le(26);
    out.text("INFOISFT");
    out.u32_le(14);
    out.text("Talvoryn bell");
    out.u8(0);

    out.text("data");
    out.u32_le(kSampleBytes);
}

consteval Image synthesise() {
    constexpr uint32_t kSecondNoteStart = kRateHz / 4;
    Bell first(440, 9000);
    Bell second(660, 9000);

    Image image{};
    write_header(ByteWriter(image));
    uint8_t* out = image.data() + kHeaderBytes;
    for (uint32_t i = 0; i < kSampleCount; ++i) {
        const auto sample =
            static_cast<int16_t>(first.next() + (i < kSecondNoteStart ? 0 : second.next()));
        *out++ = static_cast<uint8_t>(sample);
        *out++ = static_cast<uint8_t>(sample >> 8);
    }
    return image;
}

inline constexpr Image kImage = synthesise();
static_assert(kImage[kHeaderBytes - 8] == 'd', "the samples follow the header at once");

inline constexpr std::span<const uint8_t> kSamples = std::span(kImage).subspan(kHeaderBytes);

}  // namespace built_in_clip
