// The values inside signaling records, to and from their Java forms.
//
// An endpoint is a byte array of 6: the IPv4 address and the port, in network order like the
// records. Priorities and latencies are int arrays parallel to an array of endpoints.
#pragma once

#include <jni.h>

#include <cstdint>
#include <optional>
#include <span>

#include "protocol/signaling.h"
#include "runtime/jni_util.h"

/// The bit for 8000, 16000 or 24000 Hz, and 0 for any other rate: messages name no other.
tl_call_audio_caps audio_cap_of(jint rate);
/// The highest of those three that the bits hold, or else 8000.
jint highest_rate_of(tl_call_audio_caps caps);

// To Java. Each is null, with an exception pending, when it cannot be made.

LocalRef<jbyteArray> new_byte_array(JNIEnv* env, std::span<const uint8_t> bytes);
LocalRef<jbyteArray> NewEndpointByteArray(JNIEnv* env, uint32_t ip, uint16_t port);
LocalRef<jobjectArray> CandidatesToEndpointArray(JNIEnv* env, const tl_call_cand_list& list);
LocalRef<jintArray> CandidatesToPriorityArray(JNIEnv* env, const tl_call_cand_list& list);
LocalRef<jobjectArray> LatenciesToEndpointArray(JNIEnv* env,
                                                const tl_call_relay_latency_list& list);
LocalRef<jintArray> LatenciesToLatencyArray(JNIEnv* env, const tl_call_relay_latency_list& list);

// From Java, into zeroed records. Each refuses a null array and a list of more than 8, and none
// logs an error. Nothing is thrown but what is named here.

/// Copies the array to the front of the field, and returns its length. Nothing if it does not fit.
std::optional<int32_t> copy_bytes(JNIEnv* env, jbyteArray array, std::span<uint8_t> field);

/// Nothing unless the array has exactly 6 bytes.
std::optional<tl_call_relay_addr> read_endpoint(JNIEnv* env, jbyteArray endpoint);

/// Refuses a malformed endpoint. Arrays of different lengths throw an IllegalArgumentException.
bool EndpointsToNativeCandidates(JNIEnv* env, tl_call_cand_list& list, jobjectArray endpoints,
                                 jintArray priorities);

/// Skips malformed endpoints, but refuses an array that has only those.
bool RelaysToNative(JNIEnv* env, jobjectArray relays, tl_call_relay_addr_list& list);

/// Of two arrays of one length. Skips malformed endpoints, but refuses to end up with none.
bool LatenciesToNative(JNIEnv* env, jobjectArray relays, jintArray latencies,
                       tl_call_relay_latency_list& list);

bool CopyRelayToken(JNIEnv* env, jbyteArray token, tl_call_relay_token& entry);

/// A call id that is null or has more than 31 bytes throws. The peer id is cut to 63.
bool BuildCommonHeader(JNIEnv* env, tl_call_msg_hdr& header, tl_call_msg_type type, jstring call_id,
                       jstring peer_jid);
