// What the tests and the benchmark of the stream and its codec are built from.
#pragma once

#include <opus.h>

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "framework/base/clock.h"
#include "media/stream.h"
#include "media/tl_opus.h"
#include "media/transport_srtp.h"
#include "tests/support/audio.h"

namespace test {

using Bytes = std::vector<uint8_t>;

// Turns a failed status into an exception, so that constructors and methods returning a value can
// give up too.
inline void require(pj_status_t status) {
    if (status != PJ_SUCCESS) throw std::runtime_error(StatusText(status).c_str());
}

/// An endpoint with the Opus codec.
struct Endpoint {
    Endpoint() {
        require(pjmedia_endpt_create(&pools, &endpt));
        require(pjmedia_codec_opus_init(endpt));
    }
    // The endpoint is destroyed by its owner, so a copy would destroy it twice.
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;
    // Runs before the members go, so the pool factory still exists while the endpoint is torn
    // down.
    ~Endpoint() { pjmedia_endpt_destroy(endpt); }

    pjmedia_codec_mgr* codecs() const { return pjmedia_endpt_get_codec_mgr(endpt); }

    static pjmedia_codec_info opus(unsigned rate) {
        return {PJMEDIA_TYPE_AUDIO, 120, "opus", rate, 1};
    }

    // Looks the codec up by the same description that StreamEnd::info uses, so the parameters
    // belong to the format of the stream.
    pjmedia_codec_param defaults(unsigned rate) const {
        const pjmedia_codec_info info = opus(rate);
        pjmedia_codec_param param{};
        require(pjmedia_codec_mgr_get_default_param(codecs(), &info, &param));
        return param;
    }

    pj_pool_factory pools;
    pjmedia_endpt* endpt = nullptr;
};

/// The library's encoder alone, set as the codec's default format parameters set it.
class BareEncoder {
public:
    explicit BareEncoder(const pjmedia_codec_param& param)
        : state_(opus_encoder_create(static_cast<int>(param.info.clock_rate), 1,
                                     OPUS_APPLICATION_VOIP, nullptr),
                 opus_encoder_destroy) {
        opus_encoder_ctl(state_.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
        opus_encoder_ctl(state_.get(), OPUS_SET_COMPLEXITY(1));
        opus_encoder_ctl(state_.get(), OPUS_SET_BITRATE(param.info.avg_bps));
        opus_encoder_ctl(state_.get(), OPUS_SET_INBAND_FEC(param.setting.enc_fec));
        opus_encoder_ctl(state_.get(), OPUS_SET_DTX(param.setting.vad));
        opus_encoder_ctl(state_.get(), OPUS_SET_FORCE_CHANNELS(1));
    }

    OpusEncoder* state() const { return state_.get(); }

    // Const only for the pointer: the encoder's state moves on with each call, so frames have to
    // be encoded in order, one encoder per signal. The buffer starts at its largest size and
    // shrinks to the length the library returns.
    Bytes encode(SampleView frame) const {
        Bytes bytes(1276);
        bytes.resize(opus_encode(state(), frame.data(), static_cast<int>(frame.size()),
                                 bytes.data(), static_cast<int>(bytes.size())));
        return bytes;
    }

private:
    std::unique_ptr<OpusEncoder, decltype(&opus_encoder_destroy)> state_;
};

/// A transport that hands what is sent to a function, and delivers what it is given.
struct Wire : pjmedia_transport {
    // op points into this very object, so a copied or moved Wire would still use the table of the
    // first.
    Wire() : pjmedia_transport{.op = &operations} {
        // The operations are plain function pointers and cannot capture anything; each gets its
        // Wire back by casting the transport it is called with.
        operations.attach = [](pjmedia_transport* tp, void* user, auto*, auto*, auto rtp,
                               auto rtcp) {
            tp->user_data = user;
            static_cast<Wire*>(tp)->receivers = {rtp, rtcp};
            // A test can set attach_status to make attaching fail; the callbacks are stored even
            // then.
            return static_cast<Wire*>(tp)->attach_status;
        };
        operations.detach = [](pjmedia_transport* tp, void*) { tp->user_data = nullptr; };
        operations.send_rtp = operations.send_rtcp = [](pjmedia_transport* tp, auto packet) {
            return static_cast<Wire*>(tp)->on_send(packet);
        };
        operations.send_rtcp2 = [](pjmedia_transport* tp, auto*, auto packet) {
            return static_cast<Wire*>(tp)->on_send(packet);
        };
        // Nothing to free, as whoever declared the Wire owns it.
        operations.destroy = [](pjmedia_transport*) { return PJ_SUCCESS; };
    }

    // Needs an attached receiver and a packet of at most 1500 bytes, the size of the copy.
    void deliver(std::span<const uint8_t> packet) const {
        // Receivers take a pointer they may write through, while the packet is const; the copy is
        // aligned for reading whole words.
        alignas(uint32_t) std::array<uint8_t, 1500> copy;
        std::ranges::copy(packet, copy.begin());
        // The test for RTCP picks the callback: false is 0, the RTP one, and true is 1, the RTCP
        // one.
        receivers[pjmedia_rtcp_is_rtcp_pkt(packet)](user_data, copy.data(), std::ssize(packet));
    }

    /// From now on, delivers what is sent at once.
    void loop_back() {
        // The receiver runs inside the send call, before it returns. The function holds this, so
        // the Wire has to stay where it is.
        on_send = [this](std::span<const uint8_t> packet) {
            deliver(packet);
            return PJ_SUCCESS;
        };
    }

    // Until a test sets it, packets are dropped and reported as sent.
    std::function<pj_status_t(std::span<const uint8_t>)> on_send = [](auto) { return PJ_SUCCESS; };
    pj_status_t attach_status = PJ_SUCCESS;
    std::array<pjmedia_transport_rx_cb, 2> receivers{};
    pjmedia_transport_op operations{};
};

/// One end of a call: a started stream, over SRTP if it has keys.
class StreamEnd {
public:
    using Key = std::array<uint8_t, 30>;

    // Seen from this end: for two ends to understand each other, the tx of one is the rx of the
    // other.
    struct Keys {
        Key tx;
        Key rx;
    };

    /// As call control fills it in.
    static pjmedia_stream_info info(const pjmedia_codec_param& param, uint32_t ssrc) {
        return {.dir = PJMEDIA_DIR_ENCODING_DECODING,
                .fmt = Endpoint::opus(param.info.clock_rate),
                .param = &param,
                .tx_pt = 120,
                .rx_pt = 120,
                .ssrc = ssrc,
                .jb_init = -1,
                .jb_min_pre = -1,
                .jb_max_pre = -1,
                .jb_max = 2000};
    }

    StreamEnd(const Endpoint& endpoint, Wire& wire, const pjmedia_stream_info& info,
              const std::optional<Keys>& keys = {})
        : StreamEnd(endpoint.endpt, wire, info, keys) {}

    /// On an endpoint that has the Opus codec already, such as the call engine's.
    StreamEnd(pjmedia_endpt* endpt, Wire& wire, const pjmedia_stream_info& info,
              const std::optional<Keys>& keys = {}) {
        // SRTP is stacked on the wire and keyed before the stream is created on top of it. Without
        // keys srtp_ stays null and the stream uses the wire directly.
        if (keys) {
            const pjmedia_srtp_crypto tx{keys->tx, "AES_CM_128_HMAC_SHA1_32"};
            const pjmedia_srtp_crypto rx{keys->rx, "AES_CM_128_HMAC_SHA1_32"};
            require(pjmedia_transport_srtp_create(endpt, &wire, nullptr, &srtp_));
            require(pjmedia_transport_srtp_start(srtp_, &tx, &rx));
        }
        require(
            pjmedia_stream_create(endpt, nullptr, &info, srtp_ ? srtp_ : &wire, nullptr, &stream));
        require(pjmedia_stream_get_port(stream, &port));
        require(pjmedia_stream_start(stream));
    }
    StreamEnd(const StreamEnd&) = delete;
    StreamEnd& operator=(const StreamEnd&) = delete;
    ~StreamEnd() {
        // The stream goes first, as it is attached to the SRTP transport. The wire belongs to the
        // caller and must outlive both.
        pjmedia_stream_destroy(stream);
        if (srtp_) pjmedia_transport_close(srtp_);
    }

    size_t frame_length() const { return port->info.fmt.samples_per_frame; }

    /// Sends the frame of that number.
    pj_status_t say(Samples& speech, size_t index) const {
        pjmedia_frame frame =
            pjmedia_audio_frame(std::span{speech}.subspan(index * frame_length(), frame_length()));
        return pjmedia_port_put_frame(port, &frame);
    }

    // The type returned tells whether the port supplied audio; a failure to get a frame throws.
    pjmedia_frame_type listen(std::span<int16_t> pcm) const {
        pjmedia_frame frame = pjmedia_audio_frame(pcm);
        require(pjmedia_port_get_frame(port, &frame));
        return frame.type;
    }

    pjmedia_stream* stream = nullptr;
    // Obtained from the stream and not destroyed separately, so it is of no use once the stream is
    // gone.
    pjmedia_port* port = nullptr;

private:
    pjmedia_transport* srtp_ = nullptr;
};

}  // namespace test
