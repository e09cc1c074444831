#include "voip_jni/conversions.h"

#include <algorithm>
#include <bit>

#include "runtime/log.h"
#include "voip_jni/refs.h"

namespace {

constexpr jsize kMaxEntries = TL_CALL_MAX_LIST_ENTRIES;
constexpr const char* kIllegalArgumentException = "java/lang/IllegalArgumentException";

using EndpointBytes = std::array<uint8_t, sizeof(tl_call_relay_addr)>;

struct Rate {
    jint hz;
    tl_call_audio_caps cap;
};

constexpr Rate kRatesFromHighest[] = {
    {24000, TL_CALL_AUDIO_CAP_24000},
    {16000, TL_CALL_AUDIO_CAP_16000},
    {8000, TL_CALL_AUDIO_CAP_8000},
};

template <typename Entry>
LocalRef<jobjectArray> new_endpoint_array(JNIEnv* env, std::span<const Entry> entries) {
    jclass element_class = require_class(env, &VoipJniRefs::byteArrayClass);
    if (!element_class) return {};
    const auto count = static_cast<jsize>(entries.size());
    LocalRef array(env, env->NewObjectArray(count, element_class, nullptr));
    if (!array) return {};
    for (jsize i = 0; i < count; ++i) {
        const auto endpoint = NewEndpointByteArray(env, entries[i].ip, entries[i].port);
        if (!endpoint) return {};
        env->SetObjectArrayElement(array.get(), i, endpoint.get());
    }
    return array;
}

template <typename Entry>
LocalRef<jintArray> new_int_array(JNIEnv* env, std::span<const Entry> entries, auto value_of) {
    std::array<jint, kMaxEntries> values;
    std::transform(entries.begin(), entries.end(), values.begin(), value_of);
    const auto count = static_cast<jsize>(entries.size());
    LocalRef array(env, env->NewIntArray(count));
    if (array) env->SetIntArrayRegion(array.get(), 0, count, values.data());
    return array;
}

std::optional<tl_call_relay_addr> endpoint_at(JNIEnv* env, jobjectArray endpoints, jsize index) {
    const LocalRef element(env, env->GetObjectArrayElement(endpoints, index));
    return read_endpoint(env, static_cast<jbyteArray>(element.get()));
}

jint int_at(JNIEnv* env, jintArray values, jsize index) {
    jint value = 0;
    env->GetIntArrayRegion(values, index, 1, &value);
    return value;
}

}  // namespace

tl_call_audio_caps audio_cap_of(jint rate) {
    for (const Rate& known : kRatesFromHighest) {
        if (known.hz == rate) return known.cap;
    }
    return 0;
}

jint highest_rate_of(tl_call_audio_caps caps) {
    for (const Rate& known : kRatesFromHighest) {
        if (caps & known.cap) return known.hz;
    }
    return 8000;
}

LocalRef<jbyteArray> new_byte_array(JNIEnv* env, std::span<const uint8_t> bytes) {
    const auto length = static_cast<jsize>(bytes.size());
    const auto* source = reinterpret_cast<const jbyte*>(bytes.data());
    LocalRef array(env, env->NewByteArray(length));
    if (array) env->SetByteArrayRegion(array.get(), 0, length, source);
    return array;
}

LocalRef<jbyteArray> NewEndpointByteArray(JNIEnv* env, uint32_t ip, uint16_t port) {
    return new_byte_array(env, std::bit_cast<EndpointBytes>(tl_call_relay_addr{ip, port}));
}

LocalRef<jobjectArray> CandidatesToEndpointArray(JNIEnv* env, const tl_call_cand_list& list) {
    return new_endpoint_array(env, list.used());
}

LocalRef<jintArray> CandidatesToPriorityArray(JNIEnv* env, const tl_call_cand_list& list) {
    return new_int_array(env, list.used(), [](const auto& entry) { return entry.priority; });
}

LocalRef<jobjectArray> LatenciesToEndpointArray(JNIEnv* env,
                                                const tl_call_relay_latency_list& list) {
    return new_endpoint_array(env, list.used());
}

LocalRef<jintArray> LatenciesToLatencyArray(JNIEnv* env, const tl_call_relay_latency_list& list) {
    return new_int_array(env, list.used(), [](const auto& entry) { return entry.latency; });
}

std::optional<int32_t> copy_bytes(JNIEnv* env, jbyteArray array, std::span<uint8_t> field) {
    if (!array) return std::nullopt;
    const jsize length = env->GetArrayLength(array);
    if (static_cast<size_t>(length) > field.size()) return std::nullopt;
    env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(field.data()));
    return length;
}

std::optional<tl_call_relay_addr> read_endpoint(JNIEnv* env, jbyteArray endpoint) {
    EndpointBytes bytes;
    if (copy_bytes(env, endpoint, bytes) != int32_t{sizeof bytes}) return std::nullopt;
    return std::bit_cast<tl_call_relay_addr>(bytes);
}

bool EndpointsToNativeCandidates(JNIEnv* env, tl_call_cand_list& list, jobjectArray endpoints,
                                 jintArray priorities) {
    if (!endpoints || !priorities) return false;
    const jsize count = env->GetArrayLength(endpoints);
    if (count != env->GetArrayLength(priorities)) {
        throw_java(env, kIllegalArgumentException, "endpoints and priorities differ in length");
        return false;
    }
    for (jsize i = 0; i < count; ++i) {
        const auto endpoint = endpoint_at(env, endpoints, i);
        const auto priority = static_cast<uint8_t>(int_at(env, priorities, i));
        if (!endpoint || !list.add({endpoint->ip, endpoint->port, priority})) return false;
    }
    return true;
}

bool RelaysToNative(JNIEnv* env, jobjectArray relays, tl_call_relay_addr_list& list) {
    if (!relays) return false;
    const jsize count = env->GetArrayLength(relays);
    if (count > kMaxEntries) return false;
    for (jsize i = 0; i < count; ++i) {
        if (const auto relay = endpoint_at(env, relays, i)) {
            list.add(*relay);
            tl_log_v_env(env, "Relay: %u:%u", relay->ip, relay->port);
        }
    }
    return list.count > 0 || count == 0;
}

bool LatenciesToNative(JNIEnv* env, jobjectArray relays, jintArray latencies,
                       tl_call_relay_latency_list& list) {
    const jsize count = env->GetArrayLength(relays);
    if (count > kMaxEntries) return false;
    for (jsize i = 0; i < count; ++i) {
        if (const auto relay = endpoint_at(env, relays, i)) {
            list.add({relay->ip, relay->port, int_at(env, latencies, i)});
        }
    }
    return list.count > 0;
}

bool CopyRelayToken(JNIEnv* env, jbyteArray token, tl_call_relay_token& entry) {
    // Call control drops a whole message for an empty token.
    if (token && env->GetArrayLength(token) == 0) {
        throw_java(env, kIllegalArgumentException, "relay token is empty");
        return false;
    }
    const auto length = copy_bytes(env, token, entry.token);
    if (length) entry.length = *length;
    return length.has_value();
}

bool BuildCommonHeader(JNIEnv* env, tl_call_msg_hdr& header, tl_call_msg_type type, jstring call_id,
                       jstring peer_jid) {
    header.type = type;
    if (!call_id) {
        throw_java(env, "java/lang/NullPointerException", "call id is null");
        return false;
    }
    if (static_cast<size_t>(env->GetStringUTFLength(call_id)) >= header.call_id.size()) {
        throw_java(env, kIllegalArgumentException, "call id is too long");
        return false;
    }
    const StringChars id(env, call_id);
    if (!id) return false;
    set_text(header.call_id, id.view());

    const StringChars peer(env, peer_jid);
    set_text(header.peer_jid, peer.view());
    return static_cast<bool>(peer);
}
