#include "voip_jni/options.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <span>

#include "audio/audio_manager.h"
#include "audio/builtin_audio_effect.h"
#include "protocol/text_field.h"
#include "runtime/jni_util.h"
#include "runtime/log.h"

namespace {

constexpr tl_call_aec_algo kDefaultAecAlgorithm = TL_CALL_AEC_WEBRTC;
constexpr int32_t kDefaultAecOffsetMs = 64;
constexpr int32_t kDefaultAecTailMs = 64;

// Boxed values.

template <typename Value>
std::optional<jint> unbox(JNIEnv* env, jobject boxed, const char* label, const char* type,
                          const char* method, const char* signature,
                          Value (JNIEnv::*call)(jobject, jmethodID, ...)) {
    const LocalRef boxed_class(env, env->GetObjectClass(boxed));
    if (!boxed_class) {
        tl_log_e_env(env, "missing %s class", label);
        return std::nullopt;
    }
    jmethodID id = env->GetMethodID(boxed_class.get(), method, signature);
    if (!id) {
        tl_log_e_env(env, "missing %s %s value method", label, type);
        return std::nullopt;
    }
    const Value value = (env->*call)(boxed, id);
    if (env->ExceptionCheck()) return std::nullopt;
    return value;
}

std::optional<jint> UnboxBoolean(JNIEnv* env, jobject boxed, const char* label) {
    return unbox(env, boxed, label, "boolean", "booleanValue", "()Z", &JNIEnv::CallBooleanMethod);
}

std::optional<jint> UnboxShort(JNIEnv* env, jobject boxed, const char* label) {
    return unbox(env, boxed, label, "short", "shortValue", "()S", &JNIEnv::CallShortMethod);
}

std::optional<jint> UnboxInt(JNIEnv* env, jobject boxed, const char* label) {
    return unbox(env, boxed, label, "int", "intValue", "()I", &JNIEnv::CallIntMethod);
}

struct JavaType {
    const char* signature;
    std::optional<jint> (*unbox)(JNIEnv*, jobject, const char* label);  ///< null for a text
};

constexpr JavaType kBoolean{"Ljava/lang/Boolean;", UnboxBoolean};
constexpr JavaType kShort{"Ljava/lang/Short;", UnboxShort};
constexpr JavaType kInteger{"Ljava/lang/Integer;", UnboxInt};
constexpr JavaType kString{"Ljava/lang/String;", nullptr};

// Where values go.

/// The conversion of one group of options.
struct Conversion {
    JNIEnv* env;
    tl_call_voip_params& params;
    bool apply_defaults;
    bool group_given = false;
    bool wants_builtin = false;
};

struct Value {
    jint number;
    std::string_view text;
};

using Store = void (*)(Conversion&, Value);

/// A field of one byte keeps the low 8 bits.
#define INTO(field)                                                                             \
    [](Conversion& conversion, Value value) {                                                   \
        conversion.params.field = static_cast<decltype(conversion.params.field)>(value.number); \
    }

void store_bucket(Conversion& conversion, Value name) {
    set_text(conversion.params.abtest, name.text);
}

void store_algorithm(Conversion& conversion, Value name) {
    constexpr std::pair<std::string_view, tl_call_aec_algo> kAlgorithms[] = {
        {"speex", TL_CALL_AEC_SPEEX},
        {"aec", TL_CALL_AEC_WEBRTC},
        {"aecm", TL_CALL_AEC_WEBRTC_MOBILE},
        {"echo_suppressor", TL_CALL_AEC_SUPPRESSOR},
    };
    for (const auto& [known, algorithm] : kAlgorithms) {
        if (name.text != known) continue;
        conversion.params.aec.algo = algorithm;
        return;
    }
    tl_log_w_env(conversion.env, "unrecognized aec algorithm: %.*s; defaulting to none",
                 static_cast<int>(name.text.size()), name.text.data());
    conversion.params.aec.algo = TL_CALL_AEC_NONE;
}

void store_builtin(Conversion& conversion, Value enabled) {
    conversion.wants_builtin = enabled.number != 0;
}

void store_comfort_noise(Conversion& conversion, Value enabled) {
    conversion.params.no_cng = enabled.number == 0;
}

void store_rate(Conversion& conversion, Value rate) {
    conversion.params.audio_caps =
        rate.number == 8000 ? TL_CALL_AUDIO_CAP_8000 : TL_CALL_AUDIO_CAP_16000;
}

void ignore(Conversion&, Value) {}

// The options.

struct Default {
    const char* log_line;
    Store store;
    jint value;
};

struct Option {
    const char* field;
    JavaType type;
    Store store;
    const char* label;
    const char* field_label = label;   ///< what the log calls it when the field is missing
    std::optional<jint> highest_mode;  ///< with this, only 0 up to it is accepted
    std::optional<Default> fallback;   ///< for a null value, when defaults are applied
};

constexpr Option kAbTestOptions[] = {
    {"name", kString, store_bucket, "voip options abtest bucket name"},
};

constexpr Option kAecOptions[] = {
    {.field = "algorithm",
     .type = kString,
     .store = store_algorithm,
     .label = "voip options aec algorithm",
     .fallback = Default{"setting default aec type", INTO(aec.algo), kDefaultAecAlgorithm}},
    {.field = "offset",
     .type = kInteger,
     .store = INTO(aec.offset),
     .label = "voip options aec offset",
     .fallback = Default{"setting default aec offset", INTO(aec.offset), kDefaultAecOffsetMs}},
    {.field = "length",
     .type = kInteger,
     .store = INTO(aec.tail),
     .label = "voip options aec length",
     .fallback = Default{"setting default aec tail length", INTO(aec.tail), kDefaultAecTailMs}},
    {.field = "mode",
     .type = kShort,
     .store = INTO(aec.mode),
     .label = "voip options aec mode",
     .highest_mode = 2},
    {"builtinEnabled", kBoolean, store_builtin, "voip options aec enable_builtin",
     "voip options aec builtinEnabled"},
};

constexpr Option kEncodeOptions[] = {
    {"complexity", kShort, INTO(encoder.complexity), "voip options encode complexity"},
    {"enableConstantBitrate", kBoolean, INTO(encoder.cbr),
     "voip options encode enable constant bitrate"},
    {"enableDiscontinuousTransmission", kBoolean, INTO(encoder.dtx),
     "voip options encode enable discontinuous transmission"},
    {"targetBitrate", kInteger, INTO(encoder.bitrate), "voip options encode target bitrate"},
    {"forwardErrorCorrection", kBoolean, INTO(encoder.fec),
     "voip options encode forward error correction"},
};

constexpr Option kRateControlOptions[] = {
    {"disableRateControl", kBoolean, INTO(rate_control.disable_rate_control),
     "voip options rate control disable rate control"},
    {"framesPerPacket", kInteger, INTO(rate_control.frames_per_packet),
     "voip options rate control frames per packet"},
    {"minRTT", kInteger, INTO(rate_control.rcminrtt), "voip options rate control min rtt",
     "voip options rate control minRTT"},
    {"maxRTT", kInteger, INTO(rate_control.rcmaxrtt), "voip options rate control max rtt",
     "voip options rate control maxRTT"},
    {"initBitrate", kInteger, INTO(rate_control.init_bitrate),
     "voip options rate control init bitrate", "voip options rate control initBitrate"},
};

constexpr Option kDecodeOptions[] = {
    {"gain", kShort, INTO(decoder.gain), "voip options decode gain"},
    {"forwardErrorCorrection", kBoolean, INTO(decoder.fec),
     "voip options decode forward error correction"},
};

constexpr Option kMiscellaneousOptions[] = {
    {"enableComfortNoiseGeneration", kBoolean, store_comfort_noise,
     "voip options miscellaneous enable comfort noise generation"},
    {"enableHighPassFiltering", kBoolean, INTO(high_pass),
     "voip options miscellaneous enable high pass filtering"},
};

constexpr Option kAgcOptions[] = {
    {"targetLevel", kShort, INTO(agc.tgt_level), "voip options agc target level"},
    {"compressionGain", kShort, INTO(agc.comp_gain), "voip options agc compression gain"},
    {"enableLimiter", kBoolean, INTO(agc.lim_en), "voip options agc enable limiter"},
    {.field = "mode",
     .type = kShort,
     .store = INTO(agc.mode),
     .label = "voip options agc mode",
     .highest_mode = 2},
    {"builtinEnabled", kBoolean, store_builtin, "voip options agc enable_builtin",
     "voip options agc builtinEnabled"},
};

constexpr Option kAudioRestrictOptions[] = {
    {"encoding", kString, ignore, "voip options audio restrict encoding"},
    {"rate", kInteger, store_rate, "voip options audio restrict rate"},
};

constexpr Option kNoiseSuppressionOptions[] = {
    {.field = "mode",
     .type = kShort,
     .store = INTO(ns.mode),
     .label = "voip options noise suppression mode",
     .highest_mode = 3},
    {"builtinEnabled", kBoolean, store_builtin, "voip options noise suppression enable_builtin",
     "voip options noise suppression builtinEnabled"},
};

#undef INTO

// Software or platform.

bool platform_takes_over(const Conversion& conversion, std::atomic<bool>& wanted,
                         bool (*is_available)(), const char* log_line) {
    const int32_t preference = tl_audio::AudioManager::debug_audio_engine_preference();
    const bool prefers_jni = preference == tl_audio::kEnginePreferenceJni;
    wanted = conversion.wants_builtin || prefers_jni;

    // Only the JNI engine can run the platform's effects.
    const bool may_use_jni = prefers_jni || preference == tl_audio::kEnginePreferenceAutomatic;
    if (!wanted || !may_use_jni || !is_available()) return false;
    tl_log_w_str_env(conversion.env, log_line);
    return true;
}

void choose_echo_canceller(Conversion& conversion) {
    tl_call_aec_params& aec = conversion.params.aec;
    if (!conversion.group_given && conversion.apply_defaults) {
        tl_log_i_str_env(conversion.env, "setting default aec options");
        aec.algo = kDefaultAecAlgorithm;
        aec.offset = kDefaultAecOffsetMs;
        aec.tail = kDefaultAecTailMs;
    }
    if (aec.algo != TL_CALL_AEC_NONE) aec.enable = TL_CALL_EFFECT_SOFTWARE;
    if (platform_takes_over(conversion, tl_audio::s_aec_enabled,
                            tl_audio::IsAcousticEchoCancelerAvailable,
                            "disable software ec when built in AEC is available")) {
        aec.enable = TL_CALL_EFFECT_PLATFORM;
        aec.algo = TL_CALL_AEC_NONE;
    }
}

void choose_gain_control(Conversion& conversion) {
    if (conversion.group_given) conversion.params.agc.enable = TL_CALL_EFFECT_SOFTWARE;
    if (platform_takes_over(conversion, tl_audio::s_agc_enabled,
                            tl_audio::IsAutomaticGainControlAvailable,
                            "disable software agc when built in agc is available")) {
        conversion.params.agc.enable = TL_CALL_EFFECT_PLATFORM;
    }
}

void choose_noise_suppressor(Conversion& conversion) {
    if (conversion.group_given) conversion.params.ns.enable = TL_CALL_EFFECT_SOFTWARE;
    if (platform_takes_over(conversion, tl_audio::s_ns_enabled,
                            tl_audio::IsNoiseSuppressorAvailable,
                            "disable software noise suppression when built in ns is available")) {
        conversion.params.ns.enable = TL_CALL_EFFECT_PLATFORM;
    }
}

// The groups.

struct Group {
    const char* field;
    const char* signature;
    const char* word;
    std::span<const Option> options;
    void (*conclude)(Conversion&) = nullptr;  ///< runs whether or not the group is given
};

#define NESTED(name) "Lcom/talvoryn/protocol/VoipOptions$" name ";"
constexpr Group kAbTest{"abTest", NESTED("ABTest"), "abtest", kAbTestOptions};
constexpr Group kAec{"aec", NESTED("Aec"), "aec", kAecOptions, choose_echo_canceller};
constexpr Group kEncode{"encode", NESTED("Encode"), "encode", kEncodeOptions};
constexpr Group kRateControl{"rateControl", NESTED("RateControl"), "rate control",
                             kRateControlOptions};
constexpr Group kDecode{"decode", NESTED("Decode"), "decode", kDecodeOptions};
constexpr Group kMiscellaneous{"miscellaneous", NESTED("Miscellaneous"), "miscellaneous",
                               kMiscellaneousOptions};
constexpr Group kAgc{"agc", NESTED("Agc"), "agc", kAgcOptions, choose_gain_control};
constexpr Group kAudioRestrict{"audioRestrict", NESTED("AudioRestrict"), "audio restrict",
                               kAudioRestrictOptions};
constexpr Group kNoiseSuppression{"noiseSuppression", NESTED("NoiseSuppression"),
                                  "noise suppression", kNoiseSuppressionOptions,
                                  choose_noise_suppressor};
#undef NESTED

constexpr std::array kLookUpOrder{
    &kAec,           &kEncode,           &kDecode,      &kMiscellaneous, &kAgc,
    &kAudioRestrict, &kNoiseSuppression, &kRateControl, &kAbTest,
};
constexpr std::array kConversionOrder{
    &kAbTest,        &kAec, &kEncode,        &kRateControl,      &kDecode,
    &kMiscellaneous, &kAgc, &kAudioRestrict, &kNoiseSuppression,
};

// A field that is known to be there.
LocalRef<> read_field(JNIEnv* env, jobject owner, jclass type, const char* name,
                      const char* signature) {
    return {env, env->GetObjectField(owner, env->GetFieldID(type, name, signature))};
}

bool convert_option(Conversion& conversion, const Option& option, jobject value) {
    JNIEnv* env = conversion.env;
    if (!value) {
        if (option.fallback && conversion.apply_defaults) {
            tl_log_i_str_env(env, option.fallback->log_line);
            option.fallback->store(conversion, {option.fallback->value});
        }
        return true;
    }
    if (!option.type.unbox) {
        const StringChars text(env, static_cast<jstring>(value));
        if (text) option.store(conversion, {.text = text.view()});
        return static_cast<bool>(text);
    }

    const auto number = option.type.unbox(env, value, option.label);
    if (!number) return false;
    if (option.highest_mode && (*number < 0 || *number > *option.highest_mode)) {
        tl_log_e_env(env, "unrecognized value for %s: %d", option.label, *number);
        return false;
    }
    option.store(conversion, {*number});
    return true;
}

bool convert_group(Conversion& conversion, const Group& group, jobject object) {
    JNIEnv* env = conversion.env;
    const LocalRef type(env, env->GetObjectClass(object));
    if (!type) {
        tl_log_e_env(env, "missing voip options %s class", group.word);
        return false;
    }
    for (const Option& option : group.options) {
        if (env->GetFieldID(type.get(), option.field, option.type.signature)) continue;
        tl_log_e_env(env, "missing %s field id", option.field_label);
        return false;
    }
    return std::all_of(group.options.begin(), group.options.end(), [&](const Option& option) {
        const auto value = read_field(env, object, type.get(), option.field, option.type.signature);
        return convert_option(conversion, option, value.get());
    });
}

}  // namespace

bool ConvertVoipOptions(JNIEnv* env, jobject options, bool apply_defaults,
                        tl_call_voip_params& params) {
    const LocalRef type(env, options ? env->GetObjectClass(options) : nullptr);
    if (!type) {
        tl_log_e_str_env(env, "missing voip options class");
        return false;
    }
    for (const Group* group : kLookUpOrder) {
        if (env->GetFieldID(type.get(), group->field, group->signature)) continue;
        tl_log_e_env(env, "missing voip options %s field id", group->word);
        return false;
    }

    for (const Group* group : kConversionOrder) {
        const auto object = read_field(env, options, type.get(), group->field, group->signature);
        Conversion conversion{env, params, apply_defaults, static_cast<bool>(object)};
        if (object && !convert_group(conversion, *group, object.get())) return false;
        if (group->conclude) group->conclude(conversion);
    }
    return true;
}
