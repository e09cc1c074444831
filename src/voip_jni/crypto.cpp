// Key agreement and random bytes, from the app's VoipCryptoCallback.

#include <algorithm>

#include "runtime/log.h"
#include "voip_jni/app_object.h"
#include "voip_jni/callbacks.h"
#include "voip_jni/conversions.h"

namespace {

constexpr int kFailed = -1;
constexpr int kValueLength = TL_CALL_DH_VALUE_LEN;

[[gnu::format(printf, 2, 3)]] int fail(JNIEnv* env, const char* format, ...) {
    clear_exception(env);
    va_list args;
    va_start(args, format);
    tl_vlog_e_env(env, format, args);
    va_end(args);
    return kFailed;
}

// False when the array's elements cannot be reached, or are too few.
bool copy_out(JNIEnv* env, jbyteArray array, uint8_t* buffer, int length) {
    const ArrayElements<const jbyte> elements(env, array);
    clear_exception(env);
    if (!elements || elements.span().size() < static_cast<size_t>(length)) return false;
    std::copy_n(elements.span().begin(), length, buffer);
    return true;
}

}  // namespace

int CryptoGeneratePublicKey(uint8_t* public_value, int* length, void** key_agreement,
                            void* app_object) {
    constexpr const char* kName = "generateDiffieHellmanSharedPublicKey";
    const AppObject app(app_object);
    if (!app) return kFailed;
    JNIEnv* env = app.env();

    jmethodID method = app.method(kName, "([B)Ljava/math/BigInteger;");
    if (!method) return fail(env, "unable to find %s method", kName);
    if (!length || *length < kValueLength) {
        return fail(env, "public key buffer has insufficient space");
    }
    const LocalRef array(env, env->NewByteArray(kValueLength));
    if (!array) return fail(env, "failed to allocate %d bytes", kValueLength);

    const auto agreement = app.ask(method, kName, array.get());
    if (!agreement) return fail(env, "received null key agreement from public key generation");
    if (!copy_out(env, array.get(), public_value, kValueLength)) {
        return fail(env, "unable to access byte array elements for public key generation");
    }
    *length = kValueLength;
    *key_agreement = env->NewGlobalRef(agreement.get());
    return 0;
}

int CryptoDeriveSymmetricKey(const uint8_t* peer_value, int peer_length, void* key_agreement,
                             uint8_t* secret, int* length, void* app_object) {
    constexpr const char* kName = "generateDiffieHellmanSymmetricKey";
    const AppObject app(app_object);
    if (!app) return kFailed;
    JNIEnv* env = app.env();

    jmethodID method = app.method(kName, "(Ljava/math/BigInteger;[B[B)Z");
    if (!method) return fail(env, "unable to find %s method", kName);
    if (!length || *length < kValueLength) {
        return fail(env, "symmetric key buffer has insufficient space");
    }
    if (peer_length != kValueLength) {
        return fail(env, "unexpected peer public key size: %d", peer_length);
    }
    const auto peer_array = new_byte_array(env, {peer_value, TL_CALL_DH_VALUE_LEN});
    if (!peer_array) return fail(env, "unable to allocate byte array for peer public key");
    const LocalRef secret_array(env, env->NewByteArray(kValueLength));
    if (!secret_array) return fail(env, "unable to allocate byte array for symmetric key");

    const jboolean derived =
        env->CallBooleanMethod(app.get(), method, static_cast<jobject>(key_agreement),
                               peer_array.get(), secret_array.get());
    if (report_exception(env, kName) || derived != JNI_TRUE) {
        return fail(env, "symmetric key generation failed");
    }
    if (!copy_out(env, secret_array.get(), secret, kValueLength)) {
        return fail(env, "unable to access byte array elements for symmetric key");
    }
    *length = kValueLength;
    return 0;
}

void CryptoReleaseKeyAgreement(void* key_agreement) {
    if (JNIEnv* env = EnsureCurrentThreadAttached()) {
        env->DeleteGlobalRef(static_cast<jobject>(key_agreement));
    }
}

int CryptoRandomBytes(uint8_t* buffer, int length, void* app_object) {
    constexpr const char* kName = "generateRandomBytes";
    const AppObject app(app_object);
    if (!app) return kFailed;

    jmethodID method = app.method(kName, "(I)[B");
    if (!method) return fail(app.env(), "missing %s method", kName);
    const auto bytes = app.ask<jbyteArray>(method, kName, jint{length});
    return copy_out(app.env(), bytes.get(), buffer, length) ? 0 : kFailed;
}
