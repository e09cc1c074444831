// The engine with a client around it, which notes what it is told, and the records of an imagined
// peer and server to feed it. One phone at a time in a process.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "call/tl_call.h"
#include "tests/support/audio_device.h"

namespace test {

inline constexpr std::string_view kPeer = "4930123456@example.test";
inline constexpr std::string_view kCallId = "call-0001";
inline constexpr std::string_view kFallbackSrtpKey = "271828182845904523536028747135";
inline constexpr std::string_view kFallbackP2pKey = "abcdefghijklmnop";

/// One thing that the client was told: an event, a new state, or a record to send.
struct Step {
    // NOLINTBEGIN(google-explicit-constructor): a journal is written as a list of plain constants.
    Step(tl_call_event event) : text(tl_call_event_name(event)) {}
    Step(tl_call_state state) : text(std::string{"STATE: "} + tl_call_state_name(state)) {}
    Step(tl_call_msg_type type) : text(tl_call_msg_type_name(type)) {}
    // NOLINTEND(google-explicit-constructor)

    bool operator==(const Step&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Step& step) {
        return out << step.text;
    }

    std::string text;
};
using Journal = std::vector<Step>;

class Phone {
public:
    /// Runs inside each callback, after the step is noted. For a record, the payload is its bytes.
    using Hook = std::function<void(const Step& step, const void* payload)>;

    explicit Phone(AudioDevice::Pace pace = AudioDevice::Pace::stepped);
    ~Phone();

    void set_hook(Hook hook);

    /// A key agreement with the shape of Diffie-Hellman, and none of its secrecy.
    void use_diffie_hellman();

    /// A worker that has ended its own call goes in its own time.
    static bool workers_are_gone();

    Journal take_journal();

    /// How often that step has come, whether or not the journal has been taken since.
    int count(const Step& step) const;

    template <typename Record>
    Record last_sent() const {
        const std::scoped_lock lock(mutex_);
        return tl_call_read_msg<Record>(sent_.at(Record::kType)).value();
    }

    AudioDevice device;
    std::atomic<tl_call_msg_type> unsendable{TL_CALL_MSG_NONE};
    std::atomic<bool> derivation_fails{false};
    std::atomic<int> key_contexts{0};  ///< made and not yet freed
    std::atomic<int> workers_ended{0};

private:
    void note(const Step& step, const void* payload);

    mutable std::mutex mutex_;
    Hook hook_;
    Journal journal_;
    std::map<std::string, int> counts_;
    std::map<tl_call_msg_type, std::vector<uint8_t>> sent_;
};

template <typename Record>
Record from_peer() {
    return tl_call_make_msg<Record>(kCallId, kPeer);
}

pj_status_t receive(const auto& record) {
    return tl_call_handle_incoming_signaling_msg(bytes_of(record));
}

/// A record with the peer's audio caps and plain keys.
template <typename Record>
Record keyed_from_peer(int32_t key_len = TL_CALL_SRTP_KEY_LEN) {
    auto record = from_peer<Record>();
    record.audio_caps = TL_CALL_AUDIO_CAP_8000 | TL_CALL_AUDIO_CAP_16000;
    record.key.fill(7);
    record.key_len = key_len;
    if constexpr (requires { record.p2p_key; }) {
        record.p2p_key.fill(9);
        record.p2p_key_len = TL_CALL_P2P_KEY_LEN;
    }
    return record;
}

/// What the server adds: the default options and, unless the port is 0, a relay on loopback.
void add_server_part(tl_call_relay_addr_list& relays, tl_call_relay_token_list& tokens,
                     tl_call_voip_params& params, uint16_t relay_port);

tl_call_msg_offer offer_from_peer(uint16_t relay_port = 0, int32_t key_len = TL_CALL_SRTP_KEY_LEN);
tl_call_msg_relay_info relay_info_from_server(uint16_t relay_port = 0);

/// Of the current call; all zero without one.
tl_call_field_stats field_stats();

/// Whether the last fifth of a second that the speaker played is mostly that frequency.
bool hears(const AudioDevice& device, double frequency, double min_db = 6);
bool hears_nothing(const AudioDevice& device);

/// The lengths in ms of the stretches, sounding and silent in turn, of what the speaker played
/// after the first `skip` samples, measured in steps of 10 ms. The first and the last are cut.
std::vector<int> cadence_msec(const AudioDevice& device, size_t skip = 0);

}  // namespace test
