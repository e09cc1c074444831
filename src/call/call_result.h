// How events and refusals decide the outcome that the field statistics report.
#pragma once

#include <string_view>

#include "call/call_record.h"

namespace tl_call {

// The reasons of a Reject.
inline constexpr std::string_view kRejectDeclined{};
inline constexpr std::string_view kRejectBusy = "busy";
inline constexpr std::string_view kRejectUncallable = "uncallable";
inline constexpr std::string_view kRejectIncompatibleKeys = "incompatible-srtp-key-exchange";
inline constexpr std::string_view kRejectKeyGeneration = "srtp-key-generation-error";
inline constexpr std::string_view kRejectAudioCaps = "unsupported-audio-caps";
/// Any other failure to take an offer in. A caller that knows no such reason still ends its call.
inline constexpr std::string_view kRejectOfferFailed = "offer-processing-error";

/// A call that has been connected keeps that result to the end.
void update_call_result(tl_call_record& call, tl_call_event event, const void* payload);
void update_result_from_reject(tl_call_record& call, std::string_view reason);

}  // namespace tl_call
