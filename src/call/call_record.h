// The record of one call, and which call is the current one.
//
// Any callback into the client may end the call beneath its caller. So whoever works on a record
// holds a reference to it, and after a callback goes on only if `ending` is clear: a record whose
// call has ended is still there, but its pool, transport and media are gone. A step that was cut
// short in this way returns TL_CALL_ENOTACTIVE.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "call/capture.h"
#include "call/keys.h"
#include "call/rate_control.h"
#include "call/supervision.h"
#include "call/tl_call.h"
#include "framework/base/pool.h"
#include "framework/media/conference.h"
#include "media/sound_port.h"
#include "media/stream.h"
#include "transport/tl_transport_p2p.h"

namespace tl_call {

inline constexpr tl_call_audio_caps kDefaultAudioCaps =
    TL_CALL_AUDIO_CAP_8000 | TL_CALL_AUDIO_CAP_16000;
inline constexpr unsigned kPtimeMsec = 20;
inline constexpr unsigned kChannelCount = 1;
inline constexpr unsigned kBitsPerSample = 16;

/// The bridge's master port, which stands for the sound device.
inline constexpr int kDeviceSlot = 0;
inline constexpr int kNoSlot = -1;

/// When a step of the call happened, if it has.
class Milestone {
public:
    void mark() { time_ = pj_get_timestamp(); }
    bool reached() const { return time() != pj_timestamp{}; }
    pj_timestamp time() const { return time_; }

    uint32_t msec_until(const Milestone& later) const {
        return reached() ? pj_elapsed_msec(time(), later.time()) : 0;
    }
    uint32_t msec_ago() const {
        return reached() ? pj_elapsed_msec(time(), pj_get_timestamp()) : 0;
    }

private:
    std::atomic<pj_timestamp> time_{};
};

struct tl_call_record : std::enable_shared_from_this<tl_call_record> {
    // Fixed before the call becomes the current one.
    bool is_caller = false;
    tl_call_id call_id{};
    tl_call_jid peer_jid{};

    // Words that any thread may read. `state` changes under the call-info-mutex.
    std::atomic<tl_call_state> state{TL_CALL_STATE_NONE};
    std::atomic<bool> ending{false};  ///< from the first step of the teardown on, for good
    std::atomic<bool> ended_locally{false};
    std::atomic<bool> relay_ready{false};
    std::atomic<bool> local_audio_stopped{false};
    std::atomic<bool> peer_audio_stopped{false};
    std::atomic<tl_call_result> result{TL_CALL_RESULT_MISSED};
    std::atomic<tl_call_term_reason> term_reason{TL_CALL_TERM_BY_USER};
    std::atomic<tl_call_setup_error> setup_error{TL_CALL_SETUP_NO_ERROR};
    std::atomic<tl_call_network_medium> network_medium{TL_CALL_NETWORK_NONE};
    std::atomic<int32_t> nack_code{0};
    std::atomic<uint32_t> network_transitions{0};
    std::atomic<uint32_t> api_start_ms{0}, api_accept_ms{0}, api_end_ms{0}, api_reject_ms{0};
    std::atomic<uint32_t> snd_port_create_ms{0};
    Milestone t_start, t_checks_start, t_p2p_done, t_relay_active, t_active;
    Milestone t_offer_sent, t_relay_info, t_offer_receipt, t_accept_received;  ///< the caller's
    Milestone t_ringing, t_accept_api;                                         ///< the callee's

    // Under the api-mutex.
    PoolPtr pool;
    pjmedia_transport* srtp_transport = nullptr;
    Keys keys;
    unsigned clock_rate = 0;  ///< of the device, the bridge and the tones; fixed once they exist
    unsigned samples_per_frame = 0;
    bool setting_up = true;  ///< the offer is still being made, or taken in
    bool accepting = false;  ///< inside `tl_call_accept`
    bool parting = false;    ///< the Terminate or the Reject is being sent
    bool preaccept_received = false;
    bool accept_received = false;
    bool accept_sent = false;  ///< from the first try on, which may fail to send
    bool accept_gone_out = false;
    bool stream_starting = false;
    bool stream_started = false;
    bool muted = false;  ///< outlasts a stream that failed to start
    /// The client stopped the device stream, and it has not started since. The stream decodes only
    /// while this is clear.
    bool device_stopped = false;
    std::array<tl_call_capture_slot, kTapCount> capture_slots;

    // In the three groups below, the pointers and `voip_params` change only with the api-mutex
    // held as well, so its holder reads them freely.

    std::mutex conf_mutex;
    pjmedia_conf* conf = nullptr;
    pjmedia_snd_port* snd_port = nullptr;
    int stream_slot = kNoSlot;
    pjmedia_port* tone_port = nullptr;  ///< the exception: the conf-mutex alone guards the tones
    int tone_slot = kNoSlot;

    std::mutex stream_mutex;
    pjmedia_stream* stream = nullptr;
    struct {
        RateControl control;
        RtcpPacing rtcp_pacing;
    } rate_state;

    // Under the call-info-mutex.
    tl_transport_p2p* p2p_transport = nullptr;
    tl_call_voip_params voip_params{.audio_caps = kDefaultAudioCaps};
    pj_time_val active_since{};
    TrafficWatch traffic;
};

using CallPtr = std::shared_ptr<tl_call_record>;

/// Holds the call-info-mutex.
[[nodiscard]] std::unique_lock<std::mutex> tl_call_info_lock();

/// Null in the state None.
CallPtr current_call();

/// Also the call whose change to the state None is still being reported.
CallPtr latest_call();

/// A record with its pool, not yet the current call; null when memory is out.
CallPtr init_call_ctx(bool is_caller, std::string_view call_id, std::string_view peer_jid);

/// Makes the call the current one as it leaves the state None, and tells the client. Like
/// `post_event`, it says whether the call goes on.
bool set_call_state(tl_call_record& call, tl_call_state state);

/// The last step of the teardown.
void forget_call(const tl_call_record& call);

tl_call_voip_params voip_params_of(const tl_call_record& call);

/// Takes the server's options for the call.
void set_voip_params(tl_call_record& call, const tl_call_voip_params& params);

/// Keeps the sampling rates that the peer has too. When it shares none, it changes nothing and
/// says so.
bool intersect_audio_caps(tl_call_record& call, tl_call_audio_caps peer_caps);

void tl_call_fill_call_info_locked(const tl_call_record& call, tl_call_info* info);

/// The milliseconds since the call became active; -1 unless it is.
int64_t tl_call_get_active_duration(const tl_call_record& call);

/// The milliseconds that the system took to set an active call up, without those that the user
/// took to answer.
int32_t tl_call_get_setup_time(const tl_call_record& call);

/// A field's text for a log line: the field itself may lack a NUL.
template <size_t N>
std::string printable(const std::array<char, N>& field) {
    return std::string{text_of(field)};
}

}  // namespace tl_call
