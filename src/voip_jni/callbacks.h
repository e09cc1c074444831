// What the bridge hands to call control, to be called back on any thread.
//
// `app_object` is the `SharedRef` that holds the app's callback object. Each callback attaches its
// thread, and leaves behind no local reference and no exception: what the app throws is logged.
#pragma once

#include <cstdint>
#include <span>

#include "call/tl_call.h"

void DispatchVoipEvent(tl_call_event event, void* app_object, const void* payload);

/// Always 0, which call control takes as sent: delivery is the app's business.
int DispatchVoipSignaling(std::span<const uint8_t> record, void* app_object);

// 0, or -1. The key agreement is a global reference to the object that the app made for it.
int CryptoGeneratePublicKey(uint8_t* public_value, int* length, void** key_agreement,
                            void* app_object);
int CryptoDeriveSymmetricKey(const uint8_t* peer_value, int peer_length, void* key_agreement,
                             uint8_t* secret, int* length, void* app_object);
void CryptoReleaseKeyAgreement(void* key_agreement);
int CryptoRandomBytes(uint8_t* buffer, int length, void* app_object);

/// Only for a thread that is attached already.
pj_status_t GetAvailableSamplingRates(int32_t* rates, int* count);
