#include "media/echo_webrtc.h"

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <span>

#include "framework/base/log.h"
#include "framework/media/samples.h"
#include "media/echo_options.h"
#include "media/high_pass_filter.h"

// The library files each option under the address of a static variable in an inline function. With
// our symbols hidden we would get a second copy of that variable, and the library would never find
// the option that we set. So we name its copy.
extern char experimental_agc_key __asm__(
    "_ZZN6webrtc6Config10identifierINS_15ExperimentalAgcEEEPvvE14id_placeholder");

template <>
inline void* webrtc::Config::identifier<webrtc::ExperimentalAgc>() {
    return &experimental_agc_key;
}

namespace {

using webrtc::AudioProcessing;
using webrtc::EchoCancellation;
using webrtc::EchoControlMobile;
using webrtc::GainControl;
using webrtc::NoiseSuppression;

constexpr char kSender[] = "echo_webrtc";

constexpr int kMaxMicLevel = 255;
constexpr int kMaxCompressionGainDb = 90;
constexpr float kFullScale = 32768;

enum AgcMode { kAgcAdaptiveAnalog = 1, kAgcAdaptiveDigital = 2 };

struct Options {
    uint32_t bits;

    bool aec() const { return (bits & PJMEDIA_ECHO_ALGO_MASK) == PJMEDIA_ECHO_WEBRTC_AEC; }
    bool aecm() const { return (bits & PJMEDIA_ECHO_ALGO_MASK) == PJMEDIA_ECHO_WEBRTC_AECM; }
    bool agc() const { return bits & PJMEDIA_ECHO_WEBRTC_AGC; }
    bool ns() const { return bits & PJMEDIA_ECHO_WEBRTC_NS; }
    bool hpf() const { return bits & PJMEDIA_ECHO_WEBRTC_HPF; }
    bool comfort_noise() const { return bits & PJMEDIA_ECHO_WEBRTC_AECM_CNG; }
    bool limiter() const { return bits & PJMEDIA_ECHO_WEBRTC_AGC_LIMITER; }
    bool needs_library() const { return aec() || aecm() || agc() || ns(); }

    int ec_mode() const { return field(PJMEDIA_ECHO_WEBRTC_EC_MODE_SHIFT, 3); }
    int ns_policy() const { return field(PJMEDIA_ECHO_WEBRTC_NS_POLICY_SHIFT, 2); }
    int agc_target_dbfs() const { return field(PJMEDIA_ECHO_WEBRTC_AGC_TARGET_SHIFT, 5); }
    int agc_gain_db() const { return field(PJMEDIA_ECHO_WEBRTC_AGC_GAIN_SHIFT, 7); }
    AgcMode agc_mode() const {
        const bool digital = field(PJMEDIA_ECHO_WEBRTC_AGC_MODE_SHIFT, 2) == 1;
        return digital ? kAgcAdaptiveDigital : kAgcAdaptiveAnalog;
    }

    int field(unsigned shift, unsigned width) const {
        return static_cast<int>(bits >> shift & ((1U << width) - 1));
    }
};

struct WebrtcEcho {
    std::unique_ptr<AudioProcessing> library;
    unsigned samples_per_frame;
    unsigned clock_rate;
    int16_t tail_ms;
    Options options;
    int mic_level;  ///< what the analog gain control believes that it has set
    std::optional<HighPassFilter> hpf;
    std::span<float> block;  ///< the library takes every rate only as floating point
};

/// Logs a failure of the library with its code, and says whether the call succeeded.
bool succeeded(int error, const char* format) {
    if (error != AudioProcessing::kNoError) pj_log(1, kSender, format, error);
    return error == AudioProcessing::kNoError;
}

webrtc::StreamConfig mono_stream(const WebrtcEcho& echo) {
    return {static_cast<int>(echo.clock_rate), 1};
}

/// Starts every component that is on afresh, at our rate. They keep their settings.
int initialize(WebrtcEcho& echo) {
    const webrtc::StreamConfig mono = mono_stream(echo);
    return echo.library->Initialize({{mono, mono, mono, mono}});
}

void configure_aec(WebrtcEcho& echo) {
    const int mode = std::min<int>(echo.options.ec_mode(), EchoCancellation::kHighSuppression);
    succeeded(echo.library->echo_cancellation()->set_suppression_level(
                  static_cast<EchoCancellation::SuppressionLevel>(mode)),
              "webrtc aec set_config error: %d\n");
    pj_log(4, kSender, "WebRTC AEC enabled, nlp mode: %d, options: 0x%x", mode, echo.options.bits);
}

void configure_aecm(WebrtcEcho& echo) {
    int mode = echo.options.ec_mode();
    if (mode > EchoControlMobile::kLoudSpeakerphone) mode = EchoControlMobile::kSpeakerphone;
    const bool comfort_noise = echo.options.comfort_noise();

    EchoControlMobile& aecm = *echo.library->echo_control_mobile();
    int error = aecm.enable_comfort_noise(comfort_noise);
    if (!error) error = aecm.set_routing_mode(static_cast<EchoControlMobile::RoutingMode>(mode));
    succeeded(error, "webrtc aecm set_config error: %d\n");
    pj_log(4, kSender, "WebRTC AECM enabled, echo mode: %d, cng_en: %d (options: 0x%x)", mode,
           comfort_noise, echo.options.bits);
}

void configure_agc(WebrtcEcho& echo) {
    const Options options = echo.options;
    GainControl& agc = *echo.library->gain_control();
    int error = agc.set_target_level_dbfs(options.agc_target_dbfs());
    if (!error && options.agc_gain_db() <= kMaxCompressionGainDb) {
        error = agc.set_compression_gain_db(options.agc_gain_db());
    }
    if (!error && !options.limiter()) error = agc.enable_limiter(false);
    if (!succeeded(error, "webrtcagc_set_config error: %d")) return;

    pj_log(
        4, kSender,
        "AGC settings applied, target_level: %d, compression_gain: %d, limiter_enable: %d, mode: %d",
        agc.target_level_dbfs(), agc.compression_gain_db(), agc.is_limiter_enabled(),
        options.agc_mode());
}

/// There are three policies. A fourth is refused, and leaves the mildest in force.
void configure_ns(WebrtcEcho& echo) {
    const int policy = echo.options.ns_policy();
    const bool known = policy <= NoiseSuppression::kHigh;
    const int error = echo.library->noise_suppression()->set_level(
        known ? static_cast<NoiseSuppression::Level>(policy) : NoiseSuppression::kLow);
    succeeded(known ? error : AudioProcessing::kBadParameterError,
              "webrtc nsx_set_policy error: %d\n");
}

void set_up_high_pass_filter(WebrtcEcho& echo) {
    pj_log(4, kSender, "high-pass filter %s\n", echo.options.hpf() ? "enabled" : "disabled");
    if (echo.options.hpf()) echo.hpf.emplace(echo.clock_rate);
}

bool create_canceller(WebrtcEcho& echo) {
    if (echo.options.aec()) {
        EchoCancellation& aec = *echo.library->echo_cancellation();
        if (!succeeded(aec.Enable(true), "webrtc aec create error: %d\n")) return false;
        if (!succeeded(initialize(echo), "webrtc aec init error: %d\n")) return false;
        configure_aec(echo);
    } else if (echo.options.aecm()) {
        EchoControlMobile& aecm = *echo.library->echo_control_mobile();
        if (!succeeded(aecm.Enable(true), "webrtc aecm create error: %d\n")) return false;
        if (!succeeded(initialize(echo), "webrtc aecm init error: %d\n")) return false;
        configure_aecm(echo);
    }
    return true;
}

bool create_agc(WebrtcEcho& echo) {
    if (!echo.options.agc()) {
        pj_log(4, kSender, "AGC disabled");
        return true;
    }
    pj_log(4, kSender, "AGC enabled, options: 0x%x", echo.options.bits);
    GainControl& agc = *echo.library->gain_control();
    if (!succeeded(agc.Enable(true), "webrtc agc create error: %d\n")) return false;

    const bool digital = echo.options.agc_mode() == kAgcAdaptiveDigital;
    int error =
        agc.set_mode(digital ? GainControl::kAdaptiveDigital : GainControl::kAdaptiveAnalog);
    if (!error) error = agc.set_analog_level_limits(0, kMaxMicLevel);
    if (!error) error = initialize(echo);
    if (!succeeded(error, "webrtc agc init error: %d\n")) return false;
    configure_agc(echo);
    return true;
}

bool create_ns(WebrtcEcho& echo) {
    if (!echo.options.ns()) {
        pj_log(4, kSender, "Noise suppression disabled");
        return true;
    }
    pj_log(4, kSender, "Noise suppression enabled, mode: %d (options: 0x%x)",
           echo.options.ns_policy(), echo.options.bits);
    NoiseSuppression* ns = echo.library->noise_suppression();
    if (const int error = ns->Enable(true)) {
        pj_log(1, kSender, "webrtc ns create error: %d, ns_inst: %p\n", error,
               static_cast<void*>(ns));
        return false;
    }
    pj_log(4, kSender, "nsx_create: done");
    if (!succeeded(initialize(echo), "webrtc nsx_init error: %d\n")) return false;
    pj_log(4, kSender, "nsx_init: done");
    configure_ns(echo);
    return true;
}

/// The experimental gain control, which desktop builds prefer, would override our settings.
std::unique_ptr<AudioProcessing> create_library() {
    webrtc::Config config;
    config.Set(std::make_unique<webrtc::ExperimentalAgc>(false).release());
    return std::unique_ptr<AudioProcessing>{AudioProcessing::Create(config)};
}

void to_float(std::span<const int16_t> samples, std::span<float> out) {
    std::ranges::transform(samples, out.begin(),
                           [](int16_t sample) { return sample / kFullScale; });
}

void from_float(std::span<const float> samples, std::span<int16_t> out) {
    std::ranges::transform(samples, out.begin(), [](float sample) {
        return saturate_sample(std::lrint(sample * kFullScale));
    });
}

/// Takes the played samples from the block.
bool analyze_block(WebrtcEcho& echo) {
    const float* channel = echo.block.data();
    const int error = echo.library->AnalyzeReverseStream(
        &channel, echo.block.size(), static_cast<int>(echo.clock_rate), AudioProcessing::kMono);
    return error == AudioProcessing::kNoError;
}

/// The library does not say which component failed, so the last one in its chain is named.
void log_process_error(Options options, int error) {
    if (options.agc()) {
        pj_log(1, kSender, "webrtcagc_process error: %d", error);
    } else if (options.ns()) {
        pj_log(1, kSender, "webrtcnsx_process error: %d", error);
    }
}

/// Processes the captured samples in the block.
bool process_block(WebrtcEcho& echo) {
    GainControl& agc = *echo.library->gain_control();
    const bool analog = echo.options.agc() && echo.options.agc_mode() == kAgcAdaptiveAnalog;
    if (analog) {
        succeeded(agc.set_stream_analog_level(echo.mic_level), "webrtcagc_addmic error: %d");
    }

    // A hint that is out of range is cut to it, with a warning that is no failure.
    echo.library->set_stream_delay_ms(echo.tail_ms);

    float* channel = echo.block.data();
    const webrtc::StreamConfig mono = mono_stream(echo);
    const int error = echo.library->ProcessStream(&channel, mono, mono, &channel);
    if (error != AudioProcessing::kNoError) {
        log_process_error(echo.options, error);
        return false;
    }
    if (analog) echo.mic_level = agc.stream_analog_level();
    return true;
}

bool run_library(WebrtcEcho& echo, std::span<int16_t> captured, std::span<const int16_t> played) {
    to_float(played, echo.block);
    if (!analyze_block(echo)) return false;
    to_float(captured, echo.block);
    if (!process_block(echo)) return false;
    from_float(echo.block, captured);
    return true;
}

/// The library makes some of its buffers with the first block. A silent one keeps that off the
/// capture thread.
void warm_up(WebrtcEcho& echo) {
    std::ranges::fill(echo.block, 0.0F);
    if (analyze_block(echo)) process_block(echo);
}

pj_status_t echo_webrtc_create(pj_pool_t* pool, unsigned clock_rate, unsigned /*channel_count*/,
                               unsigned samples_per_frame, unsigned tail_ms, uint32_t options,
                               void** state) {
    auto* echo = pool->make<WebrtcEcho>();
    if (!echo) return PJ_ENOMEM;
    echo->samples_per_frame = samples_per_frame;
    echo->clock_rate = clock_rate;
    echo->tail_ms = static_cast<int16_t>(tail_ms);
    echo->options = {options};
    echo->block = pool->make_array<float>(mono_stream(*echo).num_frames());
    echo->library = create_library();
    if (echo->block.empty() || !echo->library) return PJ_ENOMEM;

    if (!create_canceller(*echo) || !create_agc(*echo) || !create_ns(*echo)) {
        echo->library.reset();
        return PJ_EUNKNOWN;
    }
    set_up_high_pass_filter(*echo);
    warm_up(*echo);
    *state = echo;
    return PJ_SUCCESS;
}

pj_status_t echo_webrtc_destroy(void* state) {
    if (!state) return PJ_EINVAL;
    static_cast<WebrtcEcho*>(state)->library.reset();
    return PJ_SUCCESS;
}

void echo_webrtc_reset(void* state) {
    auto& echo = *static_cast<WebrtcEcho*>(state);
    // One call starts every component afresh. A canceller that cannot start stops the reset; the
    // other components are set up again all the same.
    if (const int error = initialize(echo); error != AudioProcessing::kNoError) {
        const Options options = echo.options;
        if (options.aec() || options.aecm()) {
            pj_log(1, kSender, "webrtcaec(m)_init (reset) error: %d", error);
            return;
        }
        if (options.agc()) pj_log(1, kSender, "webrtcagc_init (reset) error: %d\n", error);
        if (options.ns()) pj_log(1, kSender, "webrtc nsx_init (reset) error: %d\n", error);
    }

    if (echo.options.aec()) configure_aec(echo);
    if (echo.options.aecm()) configure_aecm(echo);
    echo.mic_level = 0;
    if (echo.options.agc()) configure_agc(echo);
    if (echo.options.ns()) configure_ns(echo);
    set_up_high_pass_filter(echo);
    warm_up(echo);
    pj_log(4, kSender, "WebRTC reset done");
}

pj_status_t echo_webrtc_cancel_echo(void* state, int16_t* captured, const int16_t* played) {
    auto& echo = *static_cast<WebrtcEcho*>(state);
    const size_t size = echo.block.size();
    for (size_t at = 0; at + size <= echo.samples_per_frame; at += size) {
        if (echo.hpf) echo.hpf->process({captured + at, size});
        if (!echo.options.needs_library()) continue;
        if (!run_library(echo, {captured + at, size}, {played + at, size})) return PJ_EUNKNOWN;
    }
    return PJ_SUCCESS;
}

}  // namespace

constinit const ec_operations echo_webrtc_op{
    "WebRTC audio processing", echo_webrtc_create,      echo_webrtc_destroy,
    echo_webrtc_reset,         echo_webrtc_cancel_echo,
};
