// RTP and RTCP on their way through SRTP into the stream, its jitter buffer, its decoder and its
// bandwidth estimator, with any timing.

#include "framework/base/ioqueue.h"
#include "tests/fuzz/peer_media.h"

namespace fuzz {
namespace {

using namespace std::chrono_literals;

// The peer gets the `rx` key, because what it sends is what this end decrypts.
constexpr test::StreamEnd::Keys kKeys{.tx = {1}, .rx = {2}};
// One budget for the whole input, which packets, played frames and spoken frames all draw on, so
// that a long input cannot run for ever longer.
constexpr int kMostTicks = 500;

Landmark audible{"speech through SRTP, decoded"};
Landmark round_trip{"a round-trip time from a report"};
Landmark estimated{"a bandwidth estimate"};
Landmark shrunk{"frames discarded by the jitter buffer"};

const test::Endpoint& endpoint() {
    // Built on the first input and shared by all later ones in the process.
    static const test::Endpoint shared;
    return shared;
}

pjmedia_codec_param some_codec(Input& in) {
    pjmedia_codec_param codec = endpoint().defaults(in.one_of({16000, 8000, 24000, 48000}));
    codec.setting.dec_fec = in.one_in(2);
    codec.setting.vad = false;  // the estimator works only when a packet leaves
    codec.setting.frm_per_pkt = 1;
    return codec;
}

// The order of the members matters: the codec and then the protection are read from the input, the
// stream's end needs both and the wire, and the peer goes first on destruction because its
// callback uses the wire.
class Session {
public:
    explicit Session(Input& in)
        : in_(in),
          codec_(some_codec(in)),
          // SRTP drops repeats and malformed headers, and the stream must not depend on that.
          is_protected_(!in.one_in(2)),
          end_(endpoint(), wire_, test::StreamEnd::info(codec_, 1),
               is_protected_ ? std::optional{kKeys} : std::nullopt),
          peer_(endpoint().endpt, is_protected_ ? std::optional{kKeys.rx} : std::nullopt, 120,
                codec_.info.clock_rate, [this](auto packet) { deliver(packet); }),
          pcm_(end_.frame_length()) {}

    void act() {
        switch (in_.below(10)) {
            case 0: return converse();
            case 1: return peer_.send_rtp(in_);
            case 2: return peer_.send_rtcp(in_);
            case 3: return play(1 + in_.below(16));
            case 4: return pj_clock_advance(in_.pause());
            case 5: return peer_.skip(in_.u8());
            case 6: return send_junk();
            case 7: return speak();
            case 8: return command();
            default: return peer_.send_speech();
        }
    }

    void look_at_statistics() {
        const pjmedia_rtcp_stat stat = statistics();
        round_trip.pass_if(stat.rtt.n > 0);
        estimated.pass_if(pjmedia_stream_get_rx_bwe(end_.stream) > 0);
        pjmedia_jb_state buffer{};
        pjmedia_stream_get_stat_jbuf(end_.stream, &buffer);
        shrunk.pass_if(buffer.shrink_discard > 0);
    }

private:
    /// In a block of its own size, so that the sanitizer sees a read past its end.
    void deliver(std::span<const uint8_t> packet) {
        // The wire's receivers are indexed by kind, 0 for RTP and 1 for RTCP. Empty and oversized
        // packets stop here.
        Bytes bytes(packet.begin(), packet.end());
        if (bytes.empty() || bytes.size() > pj_activesock_t::kMaxDatagramSize) return;
        wire_.receivers[pjmedia_rtcp_is_rtcp_pkt(bytes)](wire_.user_data, bytes.data(),
                                                         std::ssize(bytes));
    }

    /// A stretch of a call, in which the packets come faster or slower than they are played.
    void converse() {
        const unsigned packets = 1 + in_.below(128);
        const unsigned frames = 1 + in_.below(8);
        // The signed byte shifts the spacing by -128 to 127 ms. One frame with a byte of 0x80
        // gives 20 - 128 = -108 ms, which is raised to 0 below, since the clock must not go back.
        const auto spacing = frames * 20ms + 1ms * static_cast<int8_t>(in_.u8());
        // As many frames as came, one more, none or just one: for 3 frames the draws 0 to 3 give
        // 3, 4, 0 and 1. The jitter buffer so runs level, dry or full.
        const unsigned played = (frames + in_.below(4)) % (frames + 2);
        for (unsigned i = 0; i < packets && ticks_++ < kMostTicks; ++i) {
            pj_clock_advance(std::max(spacing, 0ms));
            peer_.send_speech(frames);
            play(played);
            // Something has to leave now and then, or the estimator would not work while these
            // packets arrive.
            if (i % 8 == 0) speak();
        }
    }

    void play(unsigned frames) {
        for (; frames > 0 && ticks_++ < kMostTicks; --frames) {
            const bool is_audio = end_.listen(pcm_) == PJMEDIA_FRAME_TYPE_AUDIO;
            // The threshold keeps silence from counting as decoded speech, and an unprotected
            // session does not count, as the landmark is about SRTP.
            audible.pass_if(is_protected_ && is_audio && std::abs(pcm_[0]) > 1000);
        }
    }

    void speak() {
        // Sends whatever `play` last left in the shared buffer.
        if (ticks_++ < kMostTicks) end_.say(pcm_, 0);
    }

    // Goes straight to the receivers, past the peer and its key. With SRTP on, neither the count
    // of received packets nor that of updates from reports may move; without it, junk may well be
    // taken for a packet.
    void send_junk() {
        const pjmedia_rtcp_stat before = statistics();
        Bytes junk = in_.junk(100);
        in_.damage(junk);
        deliver(junk);
        const pjmedia_rtcp_stat after = statistics();
        check(!is_protected_ ||
                  (after.rx.pkt == before.rx.pkt && after.tx.update_cnt == before.tx.update_cnt),
              "without the key, nothing reaches the stream");
    }

    // Pausing and resuming touch the decoding direction alone, so `speak` can go on sending.
    void command() {
        switch (in_.below(5)) {
            case 0: return look_at_statistics();
            case 1: pjmedia_stream_send_rtcp_sdes(end_.stream); return;
            case 2: pjmedia_stream_reset_stat(end_.stream); return;
            case 3: pjmedia_stream_resume(end_.stream, PJMEDIA_DIR_DECODING); return;
            default: pjmedia_stream_pause(end_.stream, PJMEDIA_DIR_DECODING);
        }
    }

    pjmedia_rtcp_stat statistics() const {
        pjmedia_rtcp_stat stat{};
        pjmedia_stream_get_stat(end_.stream, &stat);
        return stat;
    }

    Input& in_;
    const pjmedia_codec_param codec_;
    const bool is_protected_;
    test::Wire wire_;
    test::StreamEnd end_;
    PeerMedia peer_;
    test::Samples pcm_;
    int ticks_ = 0;
};

}  // namespace

void run(Input& in) {
    // Each action reads at least the byte that chooses it, so the loop ends. The last look catches
    // landmarks that no command happened to look for.
    Session session{in};
    while (in.remaining() > 0) session.act();
    session.look_at_statistics();
}

}  // namespace fuzz
