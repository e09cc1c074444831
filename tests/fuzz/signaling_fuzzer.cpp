// Signaling records at the whole call engine, in every state of a call. The relays, the peer's
// media and the audio device take part, since that is where a record's options, keys and addresses
// are put to use.

#include "call/call_record.h"
#include "call/voip_params.h"
#include "framework/base/log.h"
#include "tests/call/phone.h"
#include "tests/fuzz/network.h"
#include "tests/fuzz/peer_media.h"

namespace fuzz {
namespace {

using namespace std::chrono_literals;

// Three budgets that keep one input short: frames of talk, moves of the clock, and actions after
// the opening course.
constexpr int kMostFrames = 60;
constexpr int kMostSteps = 80;
constexpr int kMostActions = 60;

// Indexed by the state of the call, so the order has to follow the values of that enum.
Landmark record_in_state[] = {
    Landmark{"a record without a call"},       Landmark{"a record while calling"},
    Landmark{"a record while ringing"},        Landmark{"a record after an accept was sent"},
    Landmark{"a record after an accept came"}, Landmark{"a record in an active call"},
};
Landmark heard{"the peer's packets in the call's stream"};

// Records. Each starts out as one that fits the call.

struct Field {
    // Where a member lies in a record and how wide it is, so that members of any type fit in one
    // list.
    size_t offset;
    size_t size;
};

void overwrite(Input& in, void* record, Field field) {
    const int32_t value = in.number();
    // A narrow field takes only the first bytes of the value: 300 is 0x12C, and a one-byte field
    // on a little-endian machine gets 0x2C, or 44. A field wider than four bytes keeps its
    // remaining ones.
    std::memcpy(static_cast<uint8_t*>(record) + field.offset, &value,
                std::min(field.size, sizeof value));
}

tl_call_voip_params some_options(Input& in) {
// Takes its size from a variable named `options`, which must be in scope wherever this is used.
#define OPTION(field) Field{offsetof(tl_call_voip_params, field), sizeof options.field}
    tl_call_voip_params options{};
    tl_call_get_default_voip_params(&options);
    if (in.one_in(2)) {
        options.aec.enable = options.agc.enable = options.ns.enable = TL_CALL_EFFECT_SOFTWARE;
        options.aec.algo = static_cast<tl_call_aec_algo>(in.below(6));
        options.aec.tail = in.number();
        // One bit alone, so 1, 2, 4 or 8.
        options.audio_caps = 1 << in.below(4);
    }
    // Up to seven overwrites, which may hit the same field twice. None is the ordinary case, and
    // leaves the options as they are.
    for (unsigned count = in.below(8); count > 0; --count) {
        // clang-format off
        overwrite(in, &options, in.one_of({
            OPTION(aec.enable), OPTION(aec.algo), OPTION(aec.offset), OPTION(aec.tail),
            OPTION(aec.mode), OPTION(aec.aecm_routing), OPTION(aec.aecm_cng), OPTION(agc.enable),
            OPTION(agc.mode), OPTION(agc.tgt_level), OPTION(agc.comp_gain), OPTION(agc.lim_en),
            OPTION(ns.enable), OPTION(ns.mode), OPTION(high_pass), OPTION(encoder.complexity),
            OPTION(encoder.cbr), OPTION(encoder.dtx), OPTION(encoder.fec), OPTION(encoder.bitrate),
            OPTION(decoder.gain), OPTION(decoder.fec), OPTION(audio_caps), OPTION(no_cng),
            OPTION(rate_control.disable_rate_control), OPTION(rate_control.frames_per_packet),
            OPTION(rate_control.rcminrtt), OPTION(rate_control.rcmaxrtt),
            OPTION(rate_control.init_bitrate)}));
        // clang-format on
    }
    // Leaves no terminating zero, and would show up if the text was ever used as a format.
    if (in.one_in(8)) options.abtest.fill('%');
    return options;
}

/// Now and then the count is more than the list has room for.
template <typename Entry>
void fill(Input& in, tl_call_list<Entry>& list, auto make_entry) {
    // For 255 every entry is filled and the count still says 255. It is stored after the loop,
    // because `add` and the loop's condition work on the same count.
    const uint8_t count = in.one_of({1, 1, 2, 0, 3, 8, 9, 255});
    while (list.count < std::min<size_t>(count, list.entries.size())) list.add(make_entry());
    list.count = count;
}

// Makes any type of record. Each `requires` below applies only if the type has that member, so a
// new record with the same names is filled without a change here. Zeros choose the call and the
// peer that the session uses.
template <typename Record>
Bytes some_record(Input& in) {
    const auto call_id = in.one_of<std::string_view>({test::kCallId, test::kCallId, "another", ""});
    const auto sender = in.one_of<std::string_view>({test::kPeer, test::kPeer, "a stranger", ""});
    auto record = tl_call_make_msg<Record>(call_id, sender);
    // Fills the whole array, so that the text has no end.
    if (in.one_in(16)) record.hdr.call_id.fill('c');
    if (in.one_in(16)) record.hdr.peer_jid.fill('p');

    // The usual value seven times in eight, else any number.
    const auto usually = [&](int32_t usual) { return in.one_in(8) ? in.number() : usual; };
    const auto relay = [&] {
        const pj_sockaddr_in address = some_relay(in);
        return tl_call_relay_addr{address.sin_addr, address.sin_port};
    };
    if constexpr (requires { record.key; }) {
        record.audio_caps = usually(0xF);
        record.key.fill(7);
        // Either a plain SRTP key or a Diffie-Hellman value, whichever way the session has chosen,
        // so the two can disagree.
        record.key_len = usually(in.one_of({TL_CALL_SRTP_KEY_LEN, TL_CALL_DH_VALUE_LEN}));
    }
    if constexpr (requires { record.p2p_key; }) record.p2p_key_len = usually(TL_CALL_P2P_KEY_LEN);
    if constexpr (requires { record.cands; }) {
        fill(in, record.cands, [&] {
            const pj_sockaddr_in address = some_candidate(in);
            return tl_call_cand{address.sin_addr, address.sin_port, in.u8()};
        });
    }
    if constexpr (requires { record.relays; }) {
        fill(in, record.relays, relay);
        // Counted apart from the relays, so there may be fewer tokens than relays, or more.
        fill(in, record.tokens, [&] { return tl_call_relay_token{.length = usually(16)}; });
        record.voip_params = some_options(in);
    }
    if constexpr (requires { record.latencies; }) {
        fill(in, record.latencies, [&] {
            const tl_call_relay_addr address = relay();
            return tl_call_relay_latency_entry{address.ip, address.port, in.number()};
        });
    }
    if constexpr (requires { record.relay_ip; }) {
        const tl_call_relay_addr address = relay();
        record.relay_ip = address.ip;
        record.relay_port = address.port;
        record.relay_latency = in.number();
    }
    if constexpr (requires { record.error_code; }) record.error_code = usually(0);
    if constexpr (requires { record.reason; }) {
        set_text(record.reason, in.one_of<std::string_view>({"", "busy", "timeout"}));
        if (in.one_in(8)) record.reason.fill('r');
    }

    Bytes bytes(bytes_of(record).begin(), bytes_of(record).end());
    if (in.one_in(16)) bytes[0] = in.u8();
    // Done on the copy in bytes, so the record can also arrive cut short, down to nothing, or with
    // a tail.
    in.damage(bytes);
    return bytes;
}

// Stands in for the audio device's answer, with two rates to choose from.
pj_status_t list_rates(int32_t* rates, int* count) {
    *count = 2;
    rates[0] = 16000;
    rates[1] = 48000;
    return PJ_SUCCESS;
}

/// Each input gets a new engine, and starting the SRTP library anew would take most of its time.
pjmedia_endpt* endpoint_that_keeps_srtp_started() {
    static constinit pj_pool_factory pools;
    static constinit pjmedia_endpt* endpoint = nullptr;
    // Made on the first input and not destroyed with the session, so it outlives each engine.
    if (!endpoint) test::require(pjmedia_endpt_create(&pools, &endpoint));
    test::require(pjmedia_srtp_init_lib(endpoint));
    return endpoint;
}

// One call engine with its phone, its network and a peer, driven from both sides. Every action
// goes through `perform`, which checks afterwards who can hear the microphone, and the destructor
// checks that hanging up leaves nothing behind.
class Session {
public:
    explicit Session(Input& in) : in_(in) {
        pj_log_set_level(5);
        // Each option takes its own draw, so that they meet in every combination, and zeros leave
        // all of them out.
        if (in.one_in(2)) phone_.use_diffie_hellman();
        if (in.one_in(2)) tl_call_set_fallback_keys(test::kFallbackSrtpKey, test::kFallbackP2pKey);
        if (in.one_in(4)) tl_call_set_sample_rates_callback(list_rates);
        if (in.one_in(8)) debug_set_p2p_transport_enabled(false);
        // Gives the microphone a tone to send rather than silence.
        phone_.device.play_into_microphone(test::sine(440, 48000, 0.1));
    }

    ~Session() {
        // The peer goes before the call ends. The phone is a member and still alive in this body,
        // so its device and its count of keys can be looked at after the hang-up.
        peer_.reset();
        tl_call_end(false);
        check(tl_call_get_state() == TL_CALL_STATE_NONE && !phone_.device.state().open &&
                  phone_.key_contexts == 0,
              "hanging up ends any call, and frees the microphone and the keys");
    }

    /// Some way along the usual course of a call, as the caller or as the callee.
    void begin() {
        using Action = void (Session::*)();
        const auto caller = {&Session::start,
                             &Session::receive<tl_call_msg_relay_info>,
                             &Session::receive<tl_call_msg_preaccept>,
                             &Session::bind,
                             &Session::receive<tl_call_msg_relay_election>,
                             &Session::receive<tl_call_msg_accept>,
                             &Session::talk};
        const auto callee = {&Session::receive<tl_call_msg_offer>, &Session::bind,
                             &Session::receive<tl_call_msg_relay_latency>, &Session::accept,
                             &Session::talk};
        // Only a view of the array behind `caller` or `callee`, both of which have to stay in
        // scope for the loop.
        const auto course = in_.one_in(2) ? callee : caller;
        // One bit for each action, the lowest for the first, and a set bit leaves it out. A value
        // of 4 drops the early accept from the caller's course and the relay latency from the
        // callee's. Zero keeps the whole course.
        const unsigned left_out = in_.u8();
        unsigned bit = 1;
        for (const Action action : course) {
            if (!(left_out & std::exchange(bit, bit << 1))) perform(action);
        }
    }

    void act() {
        // A choice takes one byte, and zero is an offer.
        perform(in_.one_of({
            &Session::receive<tl_call_msg_offer>,
            &Session::receive<tl_call_msg_offer_receipt>,
            &Session::receive<tl_call_msg_accept>,
            &Session::receive<tl_call_msg_preaccept>,
            &Session::receive<tl_call_msg_reject>,
            &Session::receive<tl_call_msg_terminate>,
            &Session::receive<tl_call_msg_transport>,
            &Session::receive<tl_call_msg_relay_info>,
            &Session::receive<tl_call_msg_relay_latency>,
            &Session::receive<tl_call_msg_relay_election>,
            &Session::receive_junk,
            &Session::start,
            &Session::accept,
            &Session::command,
            &Session::ask,
            &Session::wait,
            &Session::bind,
            &Session::check_paths,
            &Session::forge,
            &Session::talk,
        }));
    }

private:
    void perform(void (Session::*action)()) {
        (this->*action)();

        tl_call_info info{};
        tl_call_get_call_info(&info);
        // With no call left the agreement is over, so the next call needs a new one. This also
        // covers a start that failed.
        if (info.state == TL_CALL_STATE_NONE) agreed_peer_.reset();
        // While a call only rings, its peer need not be agreed on, but then the device must not
        // run. In any other state the peer has to be the agreed one; an empty `agreed_peer_`
        // equals no name, so it fails the check.
        const bool is_idle =
            info.state == TL_CALL_STATE_NONE || info.state == TL_CALL_STATE_RECEIVED_CALL;
        check(agreed_peer_ == text_of(info.peer_jid) || (is_idle && !phone_.device.state().running),
              "only someone whom the user has called or answered gets to hear the microphone");
    }

    // Looked up anew for each use and not kept, since any action may end the call or replace it.
    static tl_transport_p2p* transport() {
        const tl_call::CallPtr call = tl_call::current_call();
        return call ? call->p2p_transport : nullptr;
    }

    // From outside.

    void hand_in(const Bytes& record) {
        // Marked first, as handling the record may change the state.
        record_in_state[tl_call_get_state()].pass_if(true);
        tl_call_handle_incoming_signaling_msg(record);
    }

    template <typename Record>
    void receive() {
        hand_in(some_record<Record>(in_));
    }

    void receive_junk() { hand_in(in_.junk(2000)); }

    void let_pass(std::chrono::milliseconds time) {
        // Once the budget is spent the clock no longer moves here, and the remaining actions run
        // without a pause.
        if (steps_++ < kMostSteps) network_.let_pass(time, transport());
    }

    void wait() {
        const std::chrono::milliseconds each = in_.pause();
        // Many equal moves and not a single long one, because each waits for one step of the
        // worker at most.
        for (unsigned steps = 1 + in_.below(32); steps > 0; --steps) let_pass(each);
    }

    void bind() {
        // The first pause lets a due step send its binds, and the second lets the worker take in
        // the answers.
        let_pass(100ms);
        network_.answer_binds(in_);
        let_pass(100ms);
    }

    void check_paths() {
        let_pass(100ms);
        // Without the peer's key there is nothing to build a check with. That is so before a call
        // has a transport, and until the key has come.
        if (!transport() || !transport()->remote_key) return;
        if (in_.one_in(2)) network_.send_check(in_, *transport()->remote_key);
        network_.answer_checks(in_, *transport()->remote_key);
        let_pass(100ms);
    }

    void forge() {
        network_.send_forgery(in_);
        let_pass(100ms);
    }

    /// The peer sends under the key that this side expects, whichever way that was agreed.
    void follow_keys(const tl_call::tl_call_record& call) {
        // As long as the key is the same the peer is kept, and with it the sequence numbers and
        // the SRTP state. A new key gets a new peer, which also takes up the codec of that moment.
        if (peer_ && peer_key_ == call.keys.remote_srtp_key) return;
        peer_key_ = call.keys.remote_srtp_key;
        const pjmedia_codec_info codec = tl_call::codec_for(call.voip_params.audio_caps);
        peer_.emplace(peer_endpoint_, peer_key_, codec.pt, codec.clock_rate,
                      [this](auto packet) { network_.receive(packet, peer_address_); });
    }

    void talk() {
        const tl_call::CallPtr call = tl_call::current_call();
        if (!call) return;
        follow_keys(*call);
        // The peer's callback reads this member on each send, so it can change its address without
        // being built anew.
        peer_address_ = some_source(in_);
        for (unsigned count = 1 + in_.below(16); count > 0 && frames_++ < kMostFrames; --count) {
            // One packet in for each step of the device, so the two sides keep pace.
            peer_->send_speech();
            phone_.device.step();
        }
        if (in_.one_in(4)) peer_->send_rtp(in_);
        // The other way round from the line above: zeros send a report, but no odd packet.
        if (!in_.one_in(4)) peer_->send_rtcp(in_);
        let_pass(100ms);

        pjmedia_rtcp_stat stat{};
        heard.pass_if(tl_call_update_stream_stats(&stat) == PJ_SUCCESS && stat.rx.pkt > 0);
    }

    // From the user.

    void start() {
        // Set before the call starts, so that the check in `perform` finds it. During another call
        // the start must not count as consent, so the agreement stays with the peer of that call.
        if (tl_call_get_state() == TL_CALL_STATE_NONE) agreed_peer_ = test::kPeer;
        tl_call_start(test::kPeer, test::kCallId);
    }

    void accept() {
        tl_call_info info{};
        tl_call_get_call_info(&info);
        // Read before the accept, which changes the state. Accepting agrees to whoever is ringing,
        // even a stranger, but in any other state to nobody.
        if (info.state == TL_CALL_STATE_RECEIVED_CALL) agreed_peer_ = text_of(info.peer_jid);
        tl_call_accept();
    }

    void command() {
        switch (in_.below(10)) {
            case 0: tl_call_notify_network_change(); break;
            case 1: tl_call_reject(); break;
            case 2: tl_call_end(true); break;
            case 3: tl_call_set_mute(in_.one_in(2)); break;
            case 4: tl_call_stop_audio_stream(); break;
            case 5: tl_call_start_audio_stream(); break;
            case 6: tl_call_mark_peer_aud_stream_stopped(in_.one_in(2)); break;
            case 7: set_audio_output(static_cast<tl_call_audio_route>(in_.below(4))); break;
            // From then on one type of message cannot be sent, until another draw picks a
            // different one.
            case 8: phone_.unsendable = static_cast<tl_call_msg_type>(in_.below(13)); break;
            default: phone_.device.fail_creations(in_.below(4));
        }
    }

    void ask() {
        // On the heap, so that the sanitizer sees a write past its end. The answers are not looked
        // at: the questions only have to be harmless in every state.
        std::vector<char> text(2000);
        tl_call_transport_kind kind{};
        tl_call_get_peer_jid(text);
        tl_call_get_remote_media_dest(text, &kind);
        tl_call_get_remote_media_src(text, &kind);
        tl_call_dump_action_log(text, 20);
        test::field_stats();
    }

    Input& in_;
    pjmedia_endpt* const peer_endpoint_ = endpoint_that_keeps_srtp_started();
    Network network_;
    test::Phone phone_;
    // The one whom the user has called or answered, or empty if there is none.
    std::optional<std::string> agreed_peer_;

    // Empty until the first talk, when the keys of a call are there to follow.
    std::optional<PeerMedia> peer_;
    PeerMedia::Key peer_key_{};
    pj_sockaddr_in peer_address_{};

    int frames_ = 0;
    int steps_ = 0;
};

}  // namespace

void run(Input& in) {
    Session session{in};
    session.begin();
    // An empty input still plays the caller's whole course, as it reads zeros. The session's
    // destructor then hangs up and makes the last check.
    for (int count = 0; count < kMostActions && in.remaining() > 0; ++count) session.act();
}

}  // namespace fuzz
