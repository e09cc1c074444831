#include "voip_jni/field_stats.h"

#include <cmath>

#include "protocol/text_field.h"
#include "runtime/log.h"
#include "voip_jni/refs.h"

namespace {

using Stats = tl_call_field_stats;

template <typename Value>
struct Field {
    const char* name;
    Value Stats::*member;
};

/// Set unless NaN.
constexpr Field<double> kFigures[] = {
    {"callSide", &Stats::side},
    {"callResult", &Stats::result},
    {"callServerNackErrorCode", &Stats::nack_code},
    {"callSetupErrorType", &Stats::setup_error},
    {"callTermReason", &Stats::term_reason},
    {"callTransport", &Stats::transport},
    {"callNetwork", &Stats::network},
    {"callTransitionCount", &Stats::transition_count},
    {"callRelayBindStatus", &Stats::relay_bind_status},
    {"callRelayCreateT", &Stats::relay_create_ms},
    {"callAgcMode", &Stats::agc_mode},
    {"callAecMode", &Stats::aec_mode},
    {"callNsMode", &Stats::ns_mode},
    {"callT", &Stats::call_ms},
    {"callSetupT", &Stats::setup_ms},
    {"callRingingT", &Stats::ringing_ms},
    {"callMinRtt", &Stats::min_rtt},
    {"callMaxRtt", &Stats::max_rtt},
    {"callAvgRtt", &Stats::avg_rtt},
    {"callTxPktLossPct", &Stats::tx_loss_pct},
    {"callTxAvgBitrate", &Stats::tx_avg_bitrate},
    {"callTxMinJitter", &Stats::tx_min_jitter},
    {"callTxMaxJitter", &Stats::tx_max_jitter},
    {"callTxAvgJitter", &Stats::tx_avg_jitter},
    {"callTxMinLossPeriod", &Stats::tx_min_loss_period},
    {"callTxMaxLossPeriod", &Stats::tx_max_loss_period},
    {"callTxAvgLossPeriod", &Stats::tx_avg_loss_period},
    {"callRxPktLossPct", &Stats::rx_loss_pct},
    {"callRxAvgBitrate", &Stats::rx_avg_bitrate},
    {"callRxMinJitter", &Stats::rx_min_jitter},
    {"callRxMaxJitter", &Stats::rx_max_jitter},
    {"callRxAvgJitter", &Stats::rx_avg_jitter},
    {"callRxMinLossPeriod", &Stats::rx_min_loss_period},
    {"callRxMaxLossPeriod", &Stats::rx_max_loss_period},
    {"callRxAvgLossPeriod", &Stats::rx_avg_loss_period},
    {"callStartFuncT", &Stats::api_start_ms},
    {"callEndFuncT", &Stats::api_end_ms},
    {"callAcceptFuncT", &Stats::api_accept_ms},
    {"callRejectFuncT", &Stats::api_reject_ms},
    {"callSoundPortFuncT", &Stats::snd_port_ms},
    {"callOfferReceiptDelay", &Stats::offer_receipt_delay_ms},
    {"avgEncodeTimeT", &Stats::avg_encode_time},
    {"avgTargetBitrate", &Stats::avg_target_bitrate},
    {"txBytes", &Stats::tx_bytes},
    {"encoderCompStepdowns", &Stats::enc_comp_stepdowns},
    {"jbAvgDelay", &Stats::jb_avg_delay},
    {"jbMinDelay", &Stats::jb_min_delay},
    {"jbMaxDelay", &Stats::jb_max_delay},
    {"jbDiscards", &Stats::jb_discards},
    {"jbEmpties", &Stats::jb_empties},
};

/// Set unless empty.
constexpr Field<std::array<char, 32>> kTexts[] = {
    {"callTestBucket", &Stats::abtest},
    {"callRelayServer", &Stats::relay_server},
};

/// Set when above 0.
constexpr Field<double> kBounds[] = {
    {"rcMinrtt", &Stats::rcminrtt},
    {"rcMaxrtt", &Stats::rcmaxrtt},
};

LocalRef<> new_double(JNIEnv* env, double value) {
    const auto type = find_class(env, "java/lang/Double");
    if (!type) {
        tl_log_e_str_env(env, "can not find class java/lang/Double");
        return {};
    }
    jmethodID constructor = find_method(env, type.get(), "<init>", "(D)V");
    if (!constructor) {
        tl_log_e_str_env(env, "can not find constructor method for java/lang/Double");
        return {};
    }
    return {env, env->NewObject(type.get(), constructor, value)};
}

// These two return false when memory has run out. A field that the app lacks is only logged.

bool SetDoubleField(JNIEnv* env, jclass type, jobject object, const char* name, double value) {
    tl_log_d_env(env, "SetDoubleField %s to %f", name, value);
    jfieldID field = find_field(env, type, name, "Ljava/lang/Double;");
    if (!field) {
        tl_log_e_env(env, "can not find Double field %s", name);
        return true;
    }
    const auto boxed = new_double(env, value);
    if (env->ExceptionCheck()) return false;
    env->SetObjectField(object, field, boxed.get());
    return true;
}

bool SetStringField(JNIEnv* env, jclass type, jobject object, const char* name,
                    std::string_view text) {
    tl_log_d_env(env, "SetStringField %s to %.*s", name, static_cast<int>(text.size()),
                 text.data());
    jfieldID field = find_field(env, type, name, "Ljava/lang/String;");
    if (!field) {
        tl_log_e_env(env, "can not find String field %s", name);
        return true;
    }
    const auto string = new_java_string(env, text);
    if (string) env->SetObjectField(object, field, string.get());
    return static_cast<bool>(string);
}

bool set_fields(JNIEnv* env, jclass type, jobject object, const Stats& stats) {
    for (const auto& [name, member] : kFigures) {
        const double value = stats.*member;
        if (!std::isnan(value) && !SetDoubleField(env, type, object, name, value)) return false;
    }
    for (const auto& [name, member] : kTexts) {
        const std::string_view text = text_of(stats.*member);
        if (!text.empty() && !SetStringField(env, type, object, name, text)) return false;
    }
    for (const auto& [name, member] : kBounds) {
        const double value = stats.*member;
        if (value > 0 && !SetDoubleField(env, type, object, name, value)) return false;
    }
    return true;
}

}  // namespace

LocalRef<> CallFieldStatsToJava(JNIEnv* env, const tl_call_field_stats& stats) {
    jclass type = require_class(env, &VoipJniRefs::fieldStatsClass);
    if (!type) return {};
    jmethodID constructor = find_method(env, type, "<init>", "()V");
    if (!constructor) {
        tl_log_e_str_env(env,
                         "can not find constructor method for com/talvoryn/fieldstats/Events$Call");
        return {};
    }
    LocalRef object(env, env->NewObject(type, constructor));
    if (env->ExceptionCheck() || !set_fields(env, type, object.get(), stats)) return {};
    return object;
}
