// Plays call control's part towards a copy of the bridge, to reach what a real call does not.

#include <dlfcn.h>
#include <jni.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/audio_manager.h"
#include "call/client.h"
#include "runtime/log.h"
#include "voip_jni/callbacks.h"
#include "voip_jni/conversions.h"
#include "voip_jni/field_stats.h"
#include "voip_jni/options.h"
#include "voip_jni/refs.h"
#include "voip_jni/setup.h"
#include "voip_jni/stream_statistics.h"

#define PROBE(result, name) extern "C" JNIEXPORT result Java_com_talvoryn_test_VoipProbe_##name

// This library's copy of the bridge's method, hidden from the JVM by the linker (CMakeLists.txt).
extern "C" void Java_com_talvoryn_Voip_nativeHandleCallOfferAccept(
    JNIEnv* env, jclass, jstring peer_jid, jstring, jstring call_id, jstring, jint rate,
    jobjectArray endpoints, jintArray priorities, jbyteArray p2p_key, jbyteArray srtp_key,
    jbyteArray relay, jint latency);

extern "C" void __real_pj_wipe(void* memory, size_t size);

namespace {

// The wipes that the bridge has made since they were last taken, and the keys to look for.
std::mutex wipes_mutex;
std::string wipes;
std::vector<uint8_t> watched_p2p_key;
std::vector<uint8_t> watched_srtp_key;

std::vector<uint8_t> bytes_of(JNIEnv* env, jbyteArray array) {
    const ArrayElements<const jbyte> elements(env, array);
    const auto* data = reinterpret_cast<const uint8_t*>(elements.span().data());
    return {data, data + elements.span().size()};
}

constinit SharedRef app;

// The arrays of this library, whose copy of the bridge frees the capture buffer that a tap's last
// event hands back. The library binds its own functions first, so these are the ones it uses.
std::atomic<int> arrays_made = 0;
std::atomic<int> arrays_freed = 0;

JavaVM* vm_of(JNIEnv* env) {
    JavaVM* vm = nullptr;
    env->GetJavaVM(&vm);
    return vm;
}

void raise(tl_call_event event, uint32_t captured_bytes) {
    const int32_t nack_code = -403;
    tl_call_info info{.state = TL_CALL_STATE_CALL_ACTIVE,
                      .is_callee = false,
                      .active_since_sec = 5'000'000'000,
                      .active_since_msec = 7,
                      .active_ms = -1,
                      .tx_bytes = 4'000'000'000,
                      .rx_bytes = 9,
                      .local_audio_stopped = true,
                      .prev_state = TL_CALL_STATE_ACCEPT_RECEIVED};
    info.call_id.fill('c');
    set_text(info.peer_jid, "bob");
    std::array<uint8_t, 3> audio{1, 2, 3};
    tl_call_capture_buf capture{
        .data = audio.data(), .count = captured_bytes, .tap = TL_CALL_TAP_RAW_CAPTURED};

    const void* payload = nullptr;
    switch (event) {
        case TL_CALL_EVENT_OFFER_NACK_RECEIVED: payload = &nack_code; break;
        case TL_CALL_EVENT_REJECT_RECEIVED: payload = "busy"; break;
        case TL_CALL_EVENT_STATE_CHANGED: payload = &info; break;
        case TL_CALL_EVENT_CAPTURE_FINISHED: capture.data = new uint8_t[1]; [[fallthrough]];
        case TL_CALL_EVENT_CAPTURE_BUFFER_FILLED: payload = &capture; break;
        default: break;
    }
    DispatchVoipEvent(event, &app, payload);
}

}  // namespace

void* operator new[](size_t size) {
    ++arrays_made;
    if (void* memory = std::malloc(size > 0 ? size : 1)) return memory;
    throw std::bad_alloc();
}

// The crash guard's signal stack, in this library's copy of the bridge.
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    ++arrays_made;
    return std::malloc(size > 0 ? size : 1);
}

void operator delete[](void* memory) noexcept {
    if (memory) ++arrays_freed;
    std::free(memory);
}

void operator delete[](void* memory, size_t) noexcept {
    operator delete[](memory);
}

// The linker sends the library's wipes here.
extern "C" void __wrap_pj_wipe(void* memory, size_t size) {
    const std::span bytes(static_cast<const uint8_t*>(memory), size);
    const std::scoped_lock lock(wipes_mutex);
    const auto holds = [&](const std::vector<uint8_t>& key) {
        return !key.empty() &&
               std::search(bytes.begin(), bytes.end(), key.begin(), key.end()) != bytes.end();
    };
    const bool p2p = holds(watched_p2p_key);
    const bool srtp = holds(watched_srtp_key);
    __real_pj_wipe(memory, size);
    const bool zeroed = std::ranges::all_of(bytes, [](uint8_t byte) { return byte == 0; });

    const char* held = p2p && srtp ? "both keys"
                       : p2p       ? "the p2p key"
                       : srtp      ? "the srtp key"
                                   : "no key";
    std::array<char, 96> line{};
    std::snprintf(line.data(), line.size(), "%s%zu bytes with %s, %s", wipes.empty() ? "" : "; ",
                  size, held, zeroed ? "zeroed" : "not zeroed");
    wipes += line.data();
}

PROBE(void, handleAccept)
(JNIEnv* env, jclass type, jstring call_id, jobjectArray endpoints, jintArray priorities,
 jbyteArray p2p_key, jbyteArray srtp_key, jbyteArray relay) {
    {
        const std::scoped_lock lock(wipes_mutex);
        watched_p2p_key = bytes_of(env, p2p_key);
        watched_srtp_key = bytes_of(env, srtp_key);
        wipes.clear();
    }
    const LocalRef peer(env, env->NewStringUTF("bob"));
    Java_com_talvoryn_Voip_nativeHandleCallOfferAccept(env, type, peer.get(), nullptr, call_id,
                                                       nullptr, 16000, endpoints, priorities,
                                                       p2p_key, srtp_key, relay, 10);
}

PROBE(jstring, takeWipes)(JNIEnv* env, jclass) {
    const std::scoped_lock lock(wipes_mutex);
    return new_java_string(env, std::exchange(wipes, {}).c_str()).release();
}

PROBE(jint, arraysMade)(JNIEnv*, jclass) {
    return arrays_made;
}

PROBE(jint, arraysFreed)(JNIEnv*, jclass) {
    return arrays_freed;
}

PROBE(void, setUp)(JNIEnv* env, jclass) {
    tl_log_register(vm_of(env));
    SetJavaVm(vm_of(env));
    VoipSetup(vm_of(env));
}

PROBE(void, register)(JNIEnv* env, jclass, jobject callback) {
    if (!app.set(env, callback)) app.reset(env);
}

PROBE(void, setRecordingInfos)(JNIEnv* env, jclass, jobject infos) {
    voip_refs.recordingInfos.set(env, infos);
}

PROBE(void, raise)(JNIEnv*, jclass, jint event, jint captured_bytes) {
    raise(tl_call_event{event}, captured_bytes);
}

PROBE(void, raiseAllOnNativeThread)(JNIEnv*, jclass, jint rounds) {
    std::thread([rounds] {
        for (int i = 0; i < rounds * TL_CALL_EVENT_COUNT; ++i) {
            raise(tl_call_event{i % TL_CALL_EVENT_COUNT}, 3);
        }
    }).join();
}

PROBE(jint, send)(JNIEnv* env, jclass, jbyteArray record, jint times) {
    const ArrayElements<const jbyte> bytes(env, record);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.span().data());
    int status = 0;
    while (times-- > 0) status |= DispatchVoipSignaling({data, bytes.span().size()}, &app);
    return status;
}

PROBE(jbyteArray, agreeOnKey)(JNIEnv* env, jclass, jint peer_length, jint room) {
    tl_call_key value{};
    int length = value.size();
    void* agreement = nullptr;
    if (CryptoGeneratePublicKey(value.data(), &length, &agreement, &app) != 0) return nullptr;
    tl_call_key secret{};
    const int status =
        CryptoDeriveSymmetricKey(value.data(), peer_length, agreement, secret.data(), &room, &app);
    CryptoReleaseKeyAgreement(agreement);
    return status == 0 ? new_byte_array(env, std::span(secret).first(room)).release() : nullptr;
}

PROBE(jbyteArray, threeRandomBytes)(JNIEnv* env, jclass) {
    std::array<uint8_t, 3> bytes;
    if (CryptoRandomBytes(bytes.data(), bytes.size(), &app) != 0) return nullptr;
    return new_byte_array(env, bytes).release();
}

PROBE(jbyteArray, convertOptions)(JNIEnv* env, jclass, jobject options, jboolean apply_defaults) {
    tl_call_voip_params params{};
    if (!ConvertVoipOptions(env, options, apply_defaults, params)) return nullptr;
    return new_byte_array(env, std::bit_cast<std::array<uint8_t, sizeof params>>(params)).release();
}

PROBE(void, setEnginePreference)(JNIEnv*, jclass, jint preference) {
    tl_audio::AudioManager::set_debug_audio_engine_preference(preference);
}

PROBE(jint, wantedEffects)(JNIEnv*, jclass) {
    return tl_audio::s_aec_enabled + tl_audio::s_agc_enabled * 2 + tl_audio::s_ns_enabled * 4;
}

PROBE(jobject, convertFieldStats)(JNIEnv* env, jclass, jbyteArray record) {
    std::array<uint8_t, sizeof(tl_call_field_stats)> bytes{};
    copy_bytes(env, record, bytes);
    return CallFieldStatsToJava(env, std::bit_cast<tl_call_field_stats>(bytes)).release();
}

PROBE(void, unloadTheRealLibrary)(JNIEnv* env, jclass) {
    void* library = dlopen("libtalvoryn.so", RTLD_NOW | RTLD_NOLOAD);
    reinterpret_cast<void (*)(JavaVM*, void*)>(dlsym(library, "JNI_OnUnload"))(vm_of(env), nullptr);
}

PROBE(jstring, trafficRow)(JNIEnv* env, jclass, jint bytes, jint packets, jdouble seconds) {
    pjmedia_rtcp_stream_stat stat{};
    stat.bytes = static_cast<uint32_t>(bytes);
    stat.pkt = static_cast<uint32_t>(packets);
    std::array<char, 128> text{};
    std::span<char> room = text;
    AppendTrafficRow(room, "Tx:", stat, seconds);
    return new_java_string(env, text.data()).release();
}

// The table of a stream whose figures are these, for the given seconds: for each direction the
// payload bytes, packets, losses and mean jitter in us, and the last RTT in us.
PROBE(jstring, trafficTable)
(JNIEnv* env, jclass, jintArray tx, jintArray rx, jint rtt_us, jdouble seconds) {
    const auto direction = [env](jintArray figures) {
        std::array<jint, 4> values{};
        env->GetIntArrayRegion(figures, 0, values.size(), values.data());
        pjmedia_rtcp_stream_stat stat{};
        stat.bytes = static_cast<uint32_t>(values[0]);
        stat.pkt = static_cast<uint32_t>(values[1]);
        stat.loss = static_cast<uint32_t>(values[2]);
        stat.jitter.mean = values[3];
        return stat;
    };
    pjmedia_rtcp_stat stat{};
    stat.tx = direction(tx);
    stat.rx = direction(rx);
    stat.rtt.last = rtt_us;
    MediaPath to{.kind = TL_CALL_TRANSPORT_UDP_RELAY};
    set_text(to.address, "192.0.2.1:3478");
    MediaPath from{.kind = TL_CALL_TRANSPORT_P2P};
    set_text(from.address, "198.51.100.7:40000");

    std::array<char, 1024> text{};
    std::span<char> room = text;
    AppendTrafficTable(room, stat, seconds, to, from);
    return new_java_string(env, text.data()).release();
}

// Whether call control has a hook for its threads' end, and whether it detaches such a thread.
PROBE(jstring, threadExitHook)(JNIEnv* env, jclass) {
    const tl_call::Client to = tl_call::client();
    if (!to.on_thread_exit) return new_java_string(env, "none").release();
    JavaVM* vm = vm_of(env);
    bool detached = false;
    std::thread([&] {
        EnsureCurrentThreadAttached();
        to.on_thread_exit(to.thread_exit_user_data);
        JNIEnv* own = nullptr;
        detached = vm->GetEnv(reinterpret_cast<void**>(&own), JNI_VERSION_1_6) == JNI_EDETACHED;
    }).join();
    return new_java_string(env, detached ? "detaches" : "keeps the thread attached").release();
}
