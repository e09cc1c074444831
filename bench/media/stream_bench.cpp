/*
 * Times a second of speech sent through a media stream that plays back to itself, against the same
 * frames put through Opus and SRTP alone. Each round runs the stream first and the bare path
 * second on the same second of speech, and the bare path then moves both on to the next.
 * Allocations counted while the stream runs are summed over the rounds and reported in a row of
 * their own.
 */
#include <srtp2/srtp.h>

#include "bench/support/bench.h"
#include "framework/base/log.h"
#include "tests/media/stream_rig.h"
#include "tests/support/allocation_counter.h"

namespace {

using namespace std::chrono_literals;

constexpr size_t kFrames = 50;
constexpr size_t kSeconds = 15;
constexpr test::StreamEnd::Key kKey{1, 2, 3};

/// The libraries alone: encode, protect, unprotect, decode.
class BarePath {
public:
    explicit BarePath(const pjmedia_codec_param& param)
        : encoder_(param),
          decoder_(opus_decoder_create(static_cast<int>(param.info.clock_rate), 1, nullptr),
                   opus_decoder_destroy),
          tx_(make_session(ssrc_any_outbound)),
          rx_(make_session(ssrc_any_inbound)) {}

    void pass(test::SampleView spoken, std::span<int16_t> heard) {
        const auto samples = static_cast<int>(spoken.size());
        uint8_t* payload = &packet_[PJMEDIA_RTP_HDR_SIZE];
        // The sequence number has to move on with each packet, because the replay check of the
        // receiving SRTP session refuses a number it has already seen.
        pjmedia_rtp_write_hdr({.pt = 120, .seq = ++seq_, .ssrc = 1},
                              std::span{packet_}.first<PJMEDIA_RTP_HDR_SIZE>());
        const int encoded = opus_encode(encoder_.state(), spoken.data(), samples, payload, 1276);
        // SRTP works in place and changes the size: protecting adds a 4-byte tag and unprotecting
        // takes it off. The largest packet, 12 + 1276 + 4 = 1292 bytes, fits the buffer.
        int size = static_cast<int>(PJMEDIA_RTP_HDR_SIZE) + encoded;
        test::require(srtp_protect(tx_.get(), packet_.data(), &size));
        test::require(srtp_unprotect(rx_.get(), packet_.data(), &size));
        test::require(opus_decode(decoder_.get(), payload, encoded, heard.data(), samples, 0) -
                      samples);
    }

private:
    using Session = std::unique_ptr<srtp_ctx_t, decltype(&srtp_dealloc)>;

    static Session make_session(srtp_ssrc_type_t direction) {
        // The policy takes a pointer to mutable bytes, so the constant key is copied. The copy has
        // to last only until srtp_create() returns.
        test::StreamEnd::Key key = kKey;
        srtp_policy_t policy{.ssrc = {direction}, .key = key.data()};
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
        srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
        srtp_t session = nullptr;
        test::require(srtp_create(&session, &policy));
        return {session, srtp_dealloc};
    }

    test::BareEncoder encoder_;
    std::unique_ptr<OpusDecoder, decltype(&opus_decoder_destroy)> decoder_;
    Session tx_;
    Session rx_;
    uint16_t seq_ = 0;
    alignas(uint32_t) std::array<uint8_t, 1500> packet_{};
};

// A stream that hears itself, so that every frame goes out and comes in. Its reports and REMB do
// too.
void frame_out_and_in(benchmark::State& state) {
    const auto rate = static_cast<unsigned>(state.range(0));
    pj_log_set_log_func([](int, const char*, int) {});

    const test::Endpoint endpoint;
    const pjmedia_codec_param param = endpoint.defaults(rate);
    test::Wire wire;
    // Both directions share one key, since the stream has to unprotect what it protected itself.
    const test::StreamEnd phone{endpoint, wire, test::StreamEnd::info(param, 1),
                                test::StreamEnd::Keys{kKey, kKey}};
    wire.loop_back();
    BarePath bare{param};

    test::Samples speech = test::speech(rate, kSeconds);
    test::Samples heard(phone.frame_length());
    size_t allocations = 0;
    size_t second = 0;

    const auto ours = [&] {
        const test::AllocationCounter counter;
        for (size_t frame = second * kFrames; frame < (second + 1) * kFrames; ++frame) {
            test::require(phone.say(speech, frame));
            // The two steps of 10 ms make up one 20 ms frame, so 50 frames advance the clock by
            // one second.
            pj_clock_advance(10ms);
            phone.listen(heard);
            pj_clock_advance(10ms);
        }
        allocations += counter.on_this_thread();
    };
    const auto floor = [&] {
        for (size_t frame = second * kFrames; frame < (second + 1) * kFrames; ++frame) {
            bare.pass({&speech[frame * heard.size()], heard.size()}, heard);
        }
        // Only this side moves on, so it has to run after the other. After second 14 comes 0
        // again, and 150 rounds use each second ten times.
        second = (second + 1) % kSeconds;
    };

    const std::string what = "Stream at " + std::to_string(rate / 1000) + " kHz, ";
    bench::compare(state, what + "a frame out and in / bare Opus and SRTP", 1.2, ours, floor,
                   kFrames);
    bench::report({what + "allocations", static_cast<double>(allocations), 0, "calls", 1});
}
BENCHMARK(frame_out_and_in)->Arg(8000)->Arg(16000)->Arg(48000)->Iterations(10 * kSeconds);

}  // namespace
