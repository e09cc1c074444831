// A peer that has the SRTP key, and sends whatever it likes under it.
#pragma once

#include <functional>

#include "tests/fuzz/opus_voice.h"
#include "tests/media/stream_rig.h"

namespace fuzz {

class PeerMedia {
public:
    using Key = test::StreamEnd::Key;

    /// `send` gets each packet as it would go on the wire. Without a key that is unprotected.
    PeerMedia(pjmedia_endpt* endpoint, const std::optional<Key>& key, uint8_t payload_type,
              unsigned clock_rate, std::function<void(std::span<const uint8_t>)> send);
    PeerMedia(const PeerMedia&) = delete;
    ~PeerMedia();

    /// The next packet of an orderly stream of speech.
    void send_speech(unsigned frames = 1);

    /// One with a header and a payload of the input's choice. The stream goes on from its numbers.
    void send_rtp(Input& in);

    /// A compound packet.
    void send_rtcp(Input& in);

    /// As if that many packets of one frame were lost.
    void skip(unsigned packets);

private:
    Bytes next_header();

    test::Wire wire_;
    pjmedia_transport* transport_ = &wire_;
    const unsigned frame_ticks_;
    pjmedia_rtp_hdr header_;
    OpusVoice voice_;
};

}  // namespace fuzz
