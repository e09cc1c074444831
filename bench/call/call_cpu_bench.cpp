// What a running call costs the processor, set against what the libraries that do its real work
// cost alone. The call hears itself through the mirror relay, on the stepped test device, so that
// each frame is counted: every thread of the process is in the figure, the engine's own and the
// mirror's. The bare run pays what the test's machinery costs the call: its relay and its sync
// pings are served by a thread of their own, which wakes the frame's thread as the mirror does.

#include <arpa/inet.h>
#include <opus/opus.h>
#include <srtp2/srtp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <array>
#include <atomic>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <thread>

#include "bench/support/bench.h"
#include "framework/base/log.h"
#include "tests/call/mirror.h"
#include "tests/support/audio.h"

namespace {

constexpr size_t kFramesPerRound = 250;  // 5 s of a call
constexpr size_t kRounds = 9;
constexpr std::chrono::seconds kWarmUp{1};
constexpr size_t kFramesPerSecond = 50;
// Speech all the way through, since silence costs the encoder and the echo canceller less.
constexpr size_t kSpeechSeconds = 2 + kRounds * kFramesPerRound / kFramesPerSecond;
constexpr int kSyncPings = 3;  // what the mirror sends itself after each frame, in either run
constexpr int kMaxOpusBytes = 1276;
constexpr int kAgcTargetDbfs = 3;
constexpr int kAgcGainDb = 9;

void require(bool done, const char* what) {
    if (!done) throw std::runtime_error(what);
}

double cpu_seconds() {
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

/// A blocking UDP socket on loopback.
class Socket {
public:
    Socket() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
        socklen_t length = sizeof address;
        require(fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                    getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length) == 0,
                "no socket");
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(fd_); }

    void send_to(const Socket& peer, std::span<const uint8_t> datagram) const {
        sendto(fd_, datagram.data(), datagram.size(), 0,
               reinterpret_cast<const sockaddr*>(&peer.address_), sizeof peer.address_);
    }

    size_t receive(std::span<uint8_t> buffer) const {
        sockaddr_in source{};
        socklen_t length = sizeof source;
        const ssize_t size = recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                      reinterpret_cast<sockaddr*>(&source), &length);
        require(size >= 0, "nothing came");
        return static_cast<size_t>(size);
    }

    int fd() const { return fd_; }

private:
    int fd_;
    sockaddr_in address_{};
};

/// The mirror's part, played as the call's media thread plays it: a thread waits on both sockets in
/// epoll, one ready socket at a time, sends each packet back to the phone and counts each ping,
/// and the frame's thread waits for the count.
class MirrorThread {
public:
    explicit MirrorThread(const Socket& phone)
        : phone_(phone), epoll_(epoll_create1(EPOLL_CLOEXEC)), thread_([this] { serve(); }) {}
    MirrorThread(const MirrorThread&) = delete;
    MirrorThread& operator=(const MirrorThread&) = delete;
    ~MirrorThread() {
        quitting_ = true;
        pings_.send_to(pings_, std::array<uint8_t, 1>{});
        thread_.join();
        close(epoll_);
    }

    const Socket& relay() const { return relay_; }

    /// Sends a ping and waits until the thread has taken it.
    void ping() {
        const int before = taken_;
        pings_.send_to(pings_, std::array<uint8_t, 1>{});
        taken_.wait(before);
    }

private:
    void serve() {
        for (const Socket* socket : {&relay_, &pings_}) {
            epoll_event event{.events = EPOLLIN, .data = {.ptr = const_cast<Socket*>(socket)}};
            require(epoll_ctl(epoll_, EPOLL_CTL_ADD, socket->fd(), &event) == 0, "no epoll");
        }
        std::array<uint8_t, 1500> datagram{};
        while (!quitting_) {
            epoll_event event{};
            if (epoll_wait(epoll_, &event, 1, -1) != 1) continue;
            const auto* socket = static_cast<const Socket*>(event.data.ptr);
            const size_t size = socket->receive(datagram);
            if (socket == &relay_) {
                relay_.send_to(phone_, std::span{datagram}.first(size));
            } else {
                ++taken_;
                taken_.notify_all();
            }
        }
    }

    const Socket& phone_;
    Socket relay_;
    Socket pings_;
    int epoll_;
    std::atomic<int> taken_{0};
    std::atomic<bool> quitting_{false};
    std::thread thread_;  ///< last, so that it starts when the rest is ready
};

/// A frame's work in the call, done by the libraries alone: echo cancelling, gain control and noise
/// suppression of what the microphone heard against what the speaker played; Opus and SRTP out, to
/// the relay and back, SRTP and Opus in.
class BareCall {
public:
    explicit BareCall(unsigned rate)
        : rate_(static_cast<int>(rate)),
          encoder_(opus_encoder_create(rate_, 1, OPUS_APPLICATION_VOIP, nullptr),
                   opus_encoder_destroy),
          decoder_(opus_decoder_create(rate_, 1, nullptr), opus_decoder_destroy),
          tx_(make_session(ssrc_any_outbound)),
          rx_(make_session(ssrc_any_inbound)),
          echo_(make_echo(rate_)) {
        opus_encoder_ctl(encoder_.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
        opus_encoder_ctl(encoder_.get(), OPUS_SET_COMPLEXITY(1));
        opus_encoder_ctl(encoder_.get(), OPUS_SET_INBAND_FEC(1));
    }

    /// The call's rate control moves its encoder's bitrate, which the encoder's cost follows.
    void set_bitrate(double bits_per_second) {
        opus_encoder_ctl(encoder_.get(), OPUS_SET_BITRATE(static_cast<int>(bits_per_second)));
    }

    /// One frame, and with `sends` its packet: the call puts several frames into one.
    void pass(test::SampleView spoken, std::span<int16_t> heard, bool sends) {
        const auto samples = static_cast<int>(spoken.size());
        std::copy(spoken.begin(), spoken.end(), frame_.begin());
        cancel_echo(std::span{frame_}.first(spoken.size()), heard);

        const int encoded = opus_encode(encoder_.get(), frame_.data(), samples,
                                        &packet_[kRtpHeaderBytes], kMaxOpusBytes);
        if (sends) protect_and_send(kRtpHeaderBytes + static_cast<size_t>(encoded));
        // When the last ping is in, the mirror's thread has sent the packet back, as in the call.
        for (int ping = 0; ping < kSyncPings; ++ping) mirror_.ping();
        if (sends) receive_and_unprotect();
        require(opus_decode(decoder_.get(), &packet_[kRtpHeaderBytes], encoded, heard.data(),
                            samples, 0) == samples,
                "decode");
    }

private:
    static constexpr size_t kRtpHeaderBytes = 12;
    static constexpr size_t kBlocksPerFrame = 2;
    using Session = std::unique_ptr<srtp_ctx_t, decltype(&srtp_dealloc)>;

    static Session make_session(srtp_ssrc_type_t direction) {
        std::array<uint8_t, 30> key{1, 2, 3};
        srtp_policy_t policy{.ssrc = {direction}, .key = key.data()};
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
        srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
        srtp_t session = nullptr;
        require(srtp_create(&session, &policy) == srtp_err_status_ok, "no SRTP session");
        return {session, srtp_dealloc};
    }

    /// Protects the packet and sends it to the relay.
    void protect_and_send(size_t size) {
        ++sequence_;
        packet_[0] = 0x80;
        packet_[1] = 120;
        packet_[2] = static_cast<uint8_t>(sequence_ >> 8);
        packet_[3] = static_cast<uint8_t>(sequence_);
        auto length = static_cast<int>(size);
        require(srtp_protect(tx_.get(), packet_.data(), &length) == srtp_err_status_ok, "protect");
        phone_.send_to(mirror_.relay(), std::span{packet_}.first(static_cast<size_t>(length)));
    }

    /// Takes the packet back from the relay and unprotects it.
    void receive_and_unprotect() {
        auto length = static_cast<int>(phone_.receive(packet_));
        require(srtp_unprotect(rx_.get(), packet_.data(), &length) == srtp_err_status_ok,
                "unprotect");
    }

    static std::unique_ptr<webrtc::AudioProcessing> make_echo(int rate) {
        webrtc::Config config;
        config.Set(std::make_unique<webrtc::ExperimentalAgc>(false).release());
        std::unique_ptr<webrtc::AudioProcessing> echo{webrtc::AudioProcessing::Create(config)};
        const webrtc::StreamConfig mono{rate, 1};
        require(echo->Initialize({{mono, mono, mono, mono}}) == 0 &&
                    echo->echo_cancellation()->Enable(true) == 0 &&
                    echo->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital) == 0 &&
                    echo->gain_control()->set_target_level_dbfs(kAgcTargetDbfs) == 0 &&
                    echo->gain_control()->set_compression_gain_db(kAgcGainDb) == 0 &&
                    echo->gain_control()->Enable(true) == 0 &&
                    echo->noise_suppression()->Enable(true) == 0,
                "no echo canceller");
        return echo;
    }

    /// Cancels the echo of `played` in `captured`, in 10 ms blocks.
    void cancel_echo(std::span<int16_t> captured, test::SampleView played) {
        const size_t block = captured.size() / kBlocksPerFrame;
        const webrtc::StreamConfig mono{rate_, 1};
        for (size_t at = 0; at < captured.size(); at += block) {
            float* channel = floats_.data();
            for (size_t i = 0; i < block; ++i) floats_[i] = played[at + i] / 32768.0F;
            echo_->AnalyzeReverseStream(&channel, block, rate_, webrtc::AudioProcessing::kMono);
            for (size_t i = 0; i < block; ++i) floats_[i] = captured[at + i] / 32768.0F;
            echo_->set_stream_delay_ms(0);
            echo_->ProcessStream(&channel, mono, mono, &channel);
            for (size_t i = 0; i < block; ++i) {
                captured[at + i] = static_cast<int16_t>(std::clamp(
                    std::lrint(floats_[i] * 32768.0F), long{INT16_MIN}, long{INT16_MAX}));
            }
        }
    }

    int rate_;
    std::unique_ptr<OpusEncoder, decltype(&opus_encoder_destroy)> encoder_;
    std::unique_ptr<OpusDecoder, decltype(&opus_decoder_destroy)> decoder_;
    Session tx_;
    Session rx_;
    std::unique_ptr<webrtc::AudioProcessing> echo_;
    uint16_t sequence_ = 0;
    Socket phone_;
    MirrorThread mirror_{phone_};
    std::array<int16_t, 960> frame_{};
    std::array<float, 480> floats_{};
    alignas(uint32_t) std::array<uint8_t, 1500> packet_{};
};

void whole_call(benchmark::State& state) {
    pj_log_set_log_func([](int, const char*, int) {});
    test::Mirror call;
    // With the software echo canceller, gain control and noise suppressor, as the bare run has.
    tl_call_msg_offer offer = call.offer();
    tl_call_voip_params& params = offer.voip_params;
    params.aec.enable = params.agc.enable = params.ns.enable = TL_CALL_EFFECT_SOFTWARE;
    params.aec.algo = TL_CALL_AEC_WEBRTC;
    if (!call.take_call(offer) || tl_call_accept() != PJ_SUCCESS) {
        return state.SkipWithError("the call did not start");
    }

    const unsigned rate = call.phone.device.state().param.clock_rate;
    const test::Samples speech = test::speech(rate, kSpeechSeconds);
    BareCall bare{rate};
    const size_t frame = rate / kFramesPerSecond;
    test::Samples heard(frame);
    call.phone.device.play_into_microphone(speech);
    call.run_for(kWarmUp);  // the stream starts, and the jitter buffer fills

    std::vector<double> call_times;
    std::vector<double> bare_times;
    size_t spoken = 0;
    for (auto _ : state) {
        const int packets_before = call.rtp_packets;
        double start = cpu_seconds();
        for (size_t i = 0; i < kFramesPerRound; ++i) call.tick();
        call_times.push_back((cpu_seconds() - start) / kFramesPerRound);

        tl_call_field_stats stats{};
        if (tl_call_get_field_stats(&stats) == PJ_SUCCESS && stats.avg_target_bitrate > 0) {
            bare.set_bitrate(stats.avg_target_bitrate);
        }
        // As many packets as the call sent, spread as evenly.
        const auto packets = static_cast<size_t>(call.rtp_packets - packets_before);
        start = cpu_seconds();
        for (size_t i = 0; i < kFramesPerRound; ++i) {
            const bool sends = (i + 1) * packets / kFramesPerRound > i * packets / kFramesPerRound;
            bare.pass({&speech[spoken * frame], frame}, heard, sends);
            spoken = (spoken + 1) % (speech.size() / frame);
        }
        bare_times.push_back((cpu_seconds() - start) / kFramesPerRound);
        if (packets == 0) return state.SkipWithError("the call sent nothing");
    }
    if (tl_call_get_state() != TL_CALL_STATE_CALL_ACTIVE) {
        return state.SkipWithError("the call ended");
    }
    tl_call_end(true);
    bench::report_times("Whole call, CPU of a frame / bare Opus, SRTP, echo cancelling, sockets",
                        bench::median(call_times), bench::median(bare_times), 1.2);
}
BENCHMARK(whole_call)->Iterations(kRounds);

}  // namespace
