/*
 * Runs two ends of a media stream against each other over a simulated network, on a clock that
 * moves only when a test advances it. Each 20 ms step lets both ends speak, carries the packets
 * that are due, and then lets both ends play. A Side notes what its stream sends, what reaches its
 * decoder and what is heard. Tests judge these notes against a bare encoder's frames, the RTP and
 * RTCP header fields and the stream's own statistics. The last tests loop a single stream back to
 * itself to count allocations and to run it from three threads.
 */
#include <gmock/gmock.h>

#include <deque>
#include <future>
#include <map>
#include <numeric>
#include <random>
#include <semaphore>
#include <thread>

#include "framework/media/errors.h"
#include "media/stream_state.h"
#include "tests/media/stream_rig.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/captured_log.h"

namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::Samples;
using test::StreamEnd;
using testing::ElementsAre;

// Frames last 20 ms, which is also the time that one step of talk() puts on the clock.
constexpr size_t kFramesPerSecond = 50;

// Offset counts bytes from the start of the packet, header included: 4 is the RTP time stamp, 16
// the RTP time stamp of an RTCP sender report.
uint32_t word(const Bytes& packet, size_t offset) {
    return ByteReader{std::span{packet}.subspan(offset)}.u32();
}

/// An RTP packet as a peer reads it, its length by the library.
struct Seen {
    bool marker;
    uint32_t ts;
    uint32_t samples;
};

// The payload must be plain Opus, so the callers connect with kPlain. The rate is that of the
// stream's time stamps, so that lengths and stamps share one unit: 320 for 20 ms at 16000.
std::vector<Seen> read_rtp(const std::vector<Bytes>& packets, unsigned rate) {
    std::vector<Seen> seen;
    for (const Bytes& packet : packets) {
        // The fixed RTP header is 12 bytes long; no contributing sources or extension are
        // expected.
        const std::span payload = std::span{packet}.subspan(12);
        const int samples = opus_packet_get_nb_samples(
            payload.data(), static_cast<opus_int32>(payload.size()), static_cast<opus_int32>(rate));
        // The library answers with a negative error code when it cannot read the payload.
        EXPECT_GT(samples, 0);
        // The marker is the top bit of the second byte, above the seven bits of payload type.
        seen.push_back({(packet[1] & 0x80) != 0, word(packet, 4), static_cast<uint32_t>(samples)});
    }
    return seen;
}

/// How far each packet begins after the end of the one before; the first begins after nothing.
std::vector<uint32_t> gaps(const std::vector<Seen>& seen) {
    // The braces make one element. Its 1 stands for the first packet, so that "marked exactly when
    // the gap is not 0" holds for that one too. The result has an element even for no packets,
    // which keeps begin() + 1 valid for callers.
    std::vector<uint32_t> gaps{seen.empty() ? 0U : 1U};
    for (size_t i = 1; i < seen.size(); ++i) {
        // Unsigned arithmetic keeps this right across the wrap of the time stamp. With 320 samples
        // at stamp 1000, a next stamp of 1320 gives 0, and 1960 gives 640: two frames left out.
        gaps.push_back(seen[i].ts - seen[i - 1].ts - seen[i - 1].samples);
    }
    return gaps;
}

std::vector<bool> markers(const std::vector<Seen>& seen) {
    std::vector<bool> markers;
    for (const Seen& packet : seen) markers.push_back(packet.marker);
    return markers;
}

/// Every packet follows on from the one before, and only the first is marked.
void expect_one_talk_spurt(const std::vector<Bytes>& rtp, unsigned rate) {
    const std::vector<Seen> seen = read_rtp(rtp, rate);
    ASSERT_FALSE(seen.empty());
    std::vector<uint32_t> expected_gaps(seen.size(), 0);
    expected_gaps[0] = 1;
    EXPECT_EQ(gaps(seen), expected_gaps);
    std::vector<bool> expected_markers(seen.size(), false);
    expected_markers[0] = true;
    EXPECT_EQ(markers(seen), expected_markers);
}

/// A phone with a voice, a note of all that it sends and hears, and a network that leads away.
struct Side {
    /// The frame times after which a packet arrives: none for a lost one, two for a duplicate.
    using Fate = std::function<std::vector<size_t>(size_t frame)>;

    // The callback and the decoder's table keep a pointer to this object, so it must stay where it
    // was made; the fixture holds it by unique_ptr.
    Side(const test::Endpoint& endpoint, const pjmedia_stream_info& info, test::Voice voice,
         const std::optional<StreamEnd::Keys>& keys, unsigned seconds)
        : rate(info.fmt.clock_rate), speech(test::speech(rate, seconds, voice)) {
        // Set before the phone is made, because creating the stream already sends a first RTCP
        // report.
        wire.on_send = [this](std::span<const uint8_t> bytes) {
            const bool is_rtcp = pjmedia_rtcp_is_rtcp_pkt(bytes);
            const Bytes& packet = (is_rtcp ? rtcp : rtp).emplace_back(bytes.begin(), bytes.end());
            if (is_rtcp) rtcp_frames.push_back(now);
            // Only RTP meets a fate. RTCP arrives within the frame in which it was sent.
            for (const size_t delay : is_rtcp ? std::vector<size_t>{0} : fate(now)) {
                // Entries with equal keys keep the order of insertion, so of two packets due in
                // one frame the one sent earlier arrives first.
                under_way.emplace(now + delay, packet);
            }
            return PJ_SUCCESS;
        };
        phone.emplace(endpoint, wire, info, keys);
        stream = phone->stream;
        // Needs the stream's codec, so it comes after the phone has been made.
        watch_decoder();
    }

    // Puts a table of the codec's operations in place of the real one. All entries are copied,
    // then decode is replaced by one that notes its input before passing it on. Tests may replace
    // further entries in the same way.
    void watch_decoder() {
        watched.side = this;
        watched.real = stream->codec->op;
        static_cast<pjmedia_codec_op&>(watched) = *watched.real;
        // The table holds plain function pointers, so this lambda can capture nothing. It finds
        // its Side through the table that the codec points to.
        watched.decode = [](pjmedia_codec* codec, const pjmedia_frame* in, unsigned room,
                            auto* out) {
            // The downcast holds because the codec's table is the base part of watched.
            const auto* op = static_cast<const Watched*>(codec->op);
            op->side->decoded.emplace_back(in->bytes().begin(), in->bytes().end());
            return op->real->decode(codec, in, room, out);
        };
        stream->codec->op = &watched;
    }

    // Hands over what is due by the sender's current frame, oldest first. Called before listen()
    // moves the frame on, so a packet with delay 0 can still be played in the frame that sent it.
    void deliver_to(const Side& peer) {
        while (!under_way.empty() && under_way.begin()->first <= now) {
            peer.wire.deliver(under_way.extract(under_way.begin()).mapped());
        }
    }

    // Ends the frame: plays one port frame onto the end of heard, then counts now up. The buffer
    // grows first, since the span points into it.
    void listen() {
        heard.resize(heard.size() + phone->frame_length());
        phone->listen(std::span{heard}.last(phone->frame_length()));
        ++now;
    }

    // Starts from the stream's current parameters, so that no other setting changes with the
    // packet length.
    void set_frames_per_packet(uint8_t count) const {
        pjmedia_codec_param param = *pjmedia_stream_get_codec_param(stream);
        param.setting.frm_per_pkt = count;
        test::require(pjmedia_stream_modify_codec_param(stream, &param));
    }

    /// What was said, as a bare encoder encodes it, without the frames of DTX.
    std::vector<Bytes> bare_frames() const {
        // Encodes with the parameters the stream has at the time of the call. The result is
        // compared byte for byte with what the peer decoded.
        const test::BareEncoder bare{*pjmedia_stream_get_codec_param(stream)};
        const size_t length = rate / kFramesPerSecond;
        std::vector<Bytes> frames;
        // Port frames are counted in samples, so a port frame of 960 at 16000 yields three codec
        // frames of 320.
        for (size_t at = 0; at < now * phone->frame_length(); at += length) {
            frames.push_back(bare.encode({&speech[at], length}));
        }
        // An Opus frame of one byte is the table-of-contents byte alone, without audio.
        std::erase_if(frames, [](const Bytes& frame) { return frame.size() == 1; });
        return frames;
    }

    // Lines up the start of the speech with the start of what the peer heard; the speech must be
    // at least as long.
    double likeness_at(const Side& peer) const {
        return test::speech_likeness({speech.data(), peer.heard.size()}, peer.heard, rate);
    }

    // Selects by the type of the first packet in each compound, so an SDES or BYE behind a report
    // is not found by its own type. The result no longer lines up with rtcp_frames.
    std::vector<Bytes> sent_rtcp(std::initializer_list<uint8_t> types) const {
        std::vector<Bytes> packets = rtcp;
        std::erase_if(packets,
                      [&](const Bytes& it) { return std::ranges::count(types, it[1]) == 0; });
        return packets;
    }
    std::vector<Bytes> reports() const { return sent_rtcp({PJMEDIA_RTCP_SR, PJMEDIA_RTCP_RR}); }

    pjmedia_rtcp_stat stat() const {
        pjmedia_rtcp_stat stat{};
        test::require(pjmedia_stream_get_stat(stream, &stat));
        return stat;
    }

    pjmedia_jb_state jb() const {
        pjmedia_jb_state state{};
        test::require(pjmedia_stream_get_stat_jbuf(stream, &state));
        return state;
    }

    // Adds the way back to the Side and the real table to the operations that the codec sees.
    struct Watched : pjmedia_codec_op {
        Side* side;
        const pjmedia_codec_op* real;
    } watched{};

    // Declared before speech, whose initializer reads it.
    unsigned rate;
    Samples speech;
    Samples heard;
    // The frame in progress, counted from 0: it selects the speech to say and decides which
    // packets are due. It is also the number of frames heard so far.
    size_t now = 0;
    // By default a packet arrives once, in its own frame.
    Fate fate = [](size_t) { return std::vector<size_t>{0}; };
    // Packets by the frame in which they arrive.
    std::multimap<size_t, Bytes> under_way;
    std::vector<Bytes> rtp;
    std::vector<Bytes> rtcp;
    std::vector<size_t> rtcp_frames;  ///< the frame during which each was sent
    std::vector<Bytes> decoded;
    test::Wire wire;
    // Declared after the wire and the notes, so it is destroyed first: the stream still sends a
    // goodbye through on_send while it closes.
    std::optional<StreamEnd> phone;
    pjmedia_stream* stream = nullptr;
};

class Stream : public testing::Test {
public:
    enum Protection { kSrtp, kPlain };

    // With time standing still between the advances in talk(), report intervals and delays come
    // out the same on each run.
    Stream() { pj_clock_freeze(); }

    /// Makes both sides, from `param` and `info`.
    void connect(Protection protection = kSrtp) {
        const StreamEnd::Key first{1, 2, 3};
        const StreamEnd::Key second{4, 5, 6};
        const auto keys = [&](const StreamEnd::Keys& pair) {
            return protection == kSrtp ? std::optional{pair} : std::nullopt;
        };
        // Tests may have put the parameters of another rate into param since info was made.
        info.fmt.clock_rate = param.info.clock_rate;
        info.ssrc = 0xA;
        a = std::make_unique<Side>(endpoint, info, test::Voice::first, keys({first, second}),
                                   speech_seconds);
        info.ssrc = 0xB;
        // The keys are swapped, so that what one side sends with is what the other receives with.
        b = std::make_unique<Side>(endpoint, info, test::Voice::second, keys({second, first}),
                                   speech_seconds);
    }

    // Steps of 5, 10 and 5 ms make up one frame. Both sides speak before either packet is carried,
    // and the packets arrive 5 ms after they were sent and 10 ms before playback.
    void talk(size_t frames) const {
        for (size_t i = 0; i < frames; ++i) {
            test::require(a->phone->say(a->speech, a->now));
            test::require(b->phone->say(b->speech, b->now));
            pj_clock_advance(5ms);
            a->deliver_to(*b);
            b->deliver_to(*a);
            pj_clock_advance(10ms);
            a->listen();
            b->listen();
            pj_clock_advance(5ms);
        }
    }

    // Declared first and so destroyed last: it still takes lines logged while the streams close.
    test::CapturedLog log;
    test::Endpoint endpoint;
    pjmedia_codec_param param = endpoint.defaults(16000);
    pjmedia_stream_info info = StreamEnd::info(param, 0);
    // Must cover the whole talk, as say() and bare_frames() read the speech up to the current
    // frame.
    unsigned speech_seconds = 32;
    // The sides come after the endpoint that their streams use, and go before it.
    std::unique_ptr<Side> a;
    std::unique_ptr<Side> b;
};

/// All that `speaker` said reached the other's decoder, bar what is still on its way and the pauses
/// that the jitter buffer left out.
void expect_every_frame(const Side& speaker, const Side& listener, size_t on_their_way) {
    const std::vector<Bytes> frames = speaker.bare_frames();
    auto next = frames.begin();
    for (const Bytes& frame : listener.decoded) {
        // The search goes on from behind the last match, so a frame played twice or out of order
        // is not found again.
        next = std::find(next, frames.end(), frame);
        ASSERT_NE(next++, frames.end()) << "a frame is not the bare encoder's, or out of order";
    }
    const pjmedia_jb_state jb = listener.jb();
    // Frames not decoded must be shed, buffered or on their way. The last of these is an upper
    // bound, hence "at least" and not "equal".
    EXPECT_GE(listener.decoded.size() + jb.shrink_discard + jb.size + on_their_way, frames.size());
}

class CleanLink : public Stream,
                  public testing::WithParamInterface<std::tuple<unsigned, uint8_t>> {};

TEST_P(CleanLink, CarriesABareEncodersFramesBothWays) {
    const auto [rate, frames_per_packet] = GetParam();
    // Bit 0 switches DTX on and bit 1 FEC, so the four values cover all combinations.
    for (const int options : {0, 1, 2, 3}) {
        // Starts afresh, so that no option of the round before lingers.
        param = endpoint.defaults(rate);
        const bool dtx = param.setting.vad = (options & 1) != 0;
        const bool fec = param.setting.enc_fec = param.setting.dec_fec = (options & 2) != 0;
        SCOPED_TRACE(testing::Message() << "DTX " << dtx << ", FEC " << fec);

        connect();
        for (Side* side : {a.get(), b.get()}) {
            side->set_frames_per_packet(frames_per_packet);
            // Silence from 0.75 s to 1.5 s gives DTX something to leave out.
            std::fill_n(&side->speech[rate * 3 / 4], rate * 3 / 4, 0);
        }
        talk(2 * kFramesPerSecond + 20);

        for (const auto& [speaker, listener] : {std::pair{a.get(), b.get()}, {b.get(), a.get()}}) {
            EXPECT_GT(speaker->likeness_at(*listener), 0.8);
            // At most one frame fewer than fills a packet can be waiting in the encoder.
            expect_every_frame(*speaker, *listener, frames_per_packet - 1);
            // The pause covers about 37 of the 120 frames. Without DTX at least 105 must have been
            // decoded, which leaves 15 for buffering and shedding.
            EXPECT_EQ(listener->decoded.size() < 105, dtx);
            EXPECT_EQ(listener->jb().discard, 0U);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stream, CleanLink,
                         testing::Combine(testing::Values(8000, 16000, 24000, 48000),
                                          testing::Values(1, 3, 8)));

TEST_F(Stream, LosesNothingWhenPacketsChangeTheirLength) {
    connect(kPlain);
    // 23 is a multiple of neither 8 nor 3, so the length changes while a packet is partly filled.
    // The last length is 1, so nothing is left waiting at the end.
    for (const uint8_t frames_per_packet : {1, 8, 1, 3, 8, 2, 1}) {
        a->set_frames_per_packet(frames_per_packet);
        talk(23);
    }
    expect_every_frame(*a, *b, 0);
    EXPECT_EQ(b->jb().discard, 0U);
    expect_one_talk_spurt(a->rtp, 16000);
}

TEST_F(Stream, MarksTheFirstPacketOfEachTalkSpurtWhateverItsLength) {
    for (const bool dtx : {false, true}) {
        for (const uint8_t frames_per_packet : {1, 3, 8}) {
            SCOPED_TRACE(testing::Message() << "DTX " << dtx << ", " << int{frames_per_packet});
            param.setting.vad = dtx;
            connect(kPlain);
            a->set_frames_per_packet(frames_per_packet);
            // The second second, frames 50 to 99 of 150, is silent.
            std::fill_n(&a->speech[16000], 16000, 0);
            talk(3 * kFramesPerSecond);

            if (!dtx) {
                expect_one_talk_spurt(a->rtp, 16000);
                continue;
            }
            const std::vector<Seen> seen = read_rtp(a->rtp, 16000);
            const std::vector<uint32_t> gap = gaps(seen);
            for (size_t i = 0; i < seen.size(); ++i) {
                EXPECT_EQ(seen[i].marker, gap[i] != 0) << "packet " << i;
                if (i > 0) {
                    // Whole frames are left out, and a frame is 320 samples at 16000.
                    EXPECT_EQ(gap[i] % 320, 0U) << "packet " << i;
                }
            }
            // DTX sends a frame now and then; most of the pause is left out.
            const uint32_t left_out = std::reduce(gap.begin() + 1, gap.end());
            EXPECT_GT(left_out, 16000U / 2);
        }
    }
}

TEST_F(Stream, ReportsRunOnTheClockOfThePackets) {
    // Each pass of the loop below says 7 * 41 = 287 frames. The eleventh pass ends at frame 3157,
    // after 63.14 s.
    speech_seconds = 64;
    connect(kPlain);
    pjmedia_stream_set_rtcp_interval(a->stream, 1000);
    while (a->now < 60 * kFramesPerSecond) {
        for (const uint8_t frames_per_packet : {1, 8, 1, 3, 8, 2, 1}) {
            a->set_frames_per_packet(frames_per_packet);
            talk(41);
        }
    }
    expect_one_talk_spurt(a->rtp, 16000);

    // The first packet's first frame is the first frame said.
    const uint32_t first_ts = word(a->rtp[0], 4);
    size_t srs = 0;
    for (size_t i = 0; i < a->rtcp.size(); ++i) {
        // A receiver report has no RTP time stamp of its own to compare.
        if (a->rtcp[i][1] != PJMEDIA_RTCP_SR) continue;
        ++srs;
        const auto frame = static_cast<uint32_t>(a->rtcp_frames[i]);
        // The signed view of the wrapped difference gives the distance either way. A report sent
        // during frame 100 should read first_ts + 32000, give or take one frame.
        const auto behind = static_cast<int32_t>(first_ts + frame * 320 - word(a->rtcp[i], 16));
        EXPECT_LE(std::abs(behind), 320) << "the report sent during frame " << frame;
    }
    // Keeps the check above from passing for want of reports.
    EXPECT_GT(srs, 55U);
}

TEST_F(Stream, LongerPacketsLowerNoEstimate) {
    connect(kPlain);
    // 4.6 s of single-frame packets give the estimate to compare with.
    talk(230);
    const uint32_t before = pjmedia_stream_get_rx_bwe(b->stream);
    const size_t rembs = b->sent_rtcp({PJMEDIA_RTCP_REMB}).size();
    // As call control does: the reset tells the peer that the packets' spacing changes.
    for (int i = 0; i < 10; ++i) {
        a->set_frames_per_packet(8);
        EXPECT_EQ(pjmedia_stream_send_rtcp_remb_rst(a->stream), PJ_SUCCESS);
        // 53 is six packets of 8 and a rest of 5, so the return to single frames comes in the
        // middle of a packet.
        talk(53);
        a->set_frames_per_packet(1);
        talk(29);
    }
    EXPECT_EQ(log.count("BWE reset"), 10U);

    const std::vector<Bytes> sent = b->sent_rtcp({PJMEDIA_RTCP_REMB});
    ASSERT_GT(sent.size(), rembs + 10);
    for (const Bytes& remb : std::span{sent}.subspan(rembs)) EXPECT_GE(word(remb, 8), before);
    // Walks rtcp itself, since only there does an index also fit rtcp_frames.
    for (size_t i = 0; i < b->rtcp.size(); ++i) {
        if (b->rtcp_frames[i] < 230 || b->rtcp[i][1] != PJMEDIA_RTCP_SR) continue;
        EXPECT_GE(word(b->rtcp[i], 56), before)
            << "the estimate in the report of frame " << b->rtcp_frames[i];
    }
    EXPECT_GE(pjmedia_stream_get_rx_bwe(b->stream), before);
}

TEST_F(Stream, APortFrameOfSeveralCodecFramesMakesOnePacket) {
    // Set before the stream is made, so the port frame itself grows to three codec frames: 3 * 320
    // = 960 samples.
    param.setting.frm_per_pkt = 3;
    connect();
    ASSERT_EQ(a->phone->frame_length(), 960U);
    talk(40);
    EXPECT_EQ(a->rtp.size(), 40U);
    expect_every_frame(*a, *b, 0);
}

TEST_F(Stream, FecRebuildsLostFrames) {
    // How far what is heard with every tenth packet lost is from what is heard without loss.
    const auto damage_db = [&](bool fec) {
        param.setting.dec_fec = fec;
        param.info.avg_bps = 30000;
        param.setting.enc_fmtp.param[3].val = "10";
        std::vector<Samples> heard;
        for (const bool lossy : {false, true}) {
            connect();
            pjmedia_stream_modify_codec_param(a->stream, &param);
            // The condition serves as the element count: true makes one delay of 0, false an empty
            // list, which loses the packet. Frames 5, 15 and so on are lost, 30 of 300.
            a->fate = [=](size_t frame) { return std::vector<size_t>(!lossy || frame % 10 != 5); };
            talk(6 * kFramesPerSecond);
            heard.push_back(b->heard);
        }
        // Subtracts the two recordings sample by sample. Both runs talk for the same time, so the
        // lengths agree.
        std::ranges::transform(heard[0], heard[1], heard[1].begin(), std::minus{});
        return test::level_db(heard[1]);
    };
    // Runs first, so the counts read below belong to the lossy run without FEC, the last one
    // connected.
    const double with_fec = damage_db(true);
    EXPECT_LT(with_fec, damage_db(false) - 3);

    EXPECT_EQ(b->stat().rx.loss, 30U);
    // RTCP gives the fraction lost in 256ths, and a tenth of 256 is 25.6.
    EXPECT_NEAR(a->stat().tx.fract_lost, 25.6, 2.5) << "the sender has been told";
    EXPECT_THAT(log.lines(), testing::Contains(testing::ContainsRegex("fec_cnt: [23][0-9],")));
}

TEST_F(Stream, SurvivesReorderingAndDuplicatesAcrossBothWraps) {
    // The 16-bit sequence number wraps after about 100 packets.
    info.rtp_seq = 65536 - 100;
    // The first frame is stamped 320 above this value, so frame 149 gets 2^32 - 7 and frame 150
    // gets 313.
    info.rtp_ts = 0U - 150 * 320 - 7;
    for (const Protection protection : {kSrtp, kPlain}) {
        connect(protection);
        a->fate = [](size_t frame) {
            // An early hitch gives the buffer the depth that the later ones need.
            if (frame < 15) return std::vector<size_t>{frame < 10 ? 0 : 15 - frame};
            // Every seventh packet comes two frames late, behind its successor. The others come
            // twice: even ones both times in their own frame, odd ones again in the next.
            return frame % 7 == 0 ? std::vector<size_t>{2} : std::vector<size_t>{0, frame % 2};
        };
        talk(4 * kFramesPerSecond);

        expect_every_frame(*a, *b, 2);
        EXPECT_GT(a->likeness_at(*b), 0.8);
        // The multiples of 7 from 21 to 196 make 26 packets that are overtaken.
        EXPECT_GT(b->stat().rx.reorder, 20U);
        EXPECT_EQ(b->stat().rx.dup > 0, protection == kPlain) << "SRTP drops them as replays";
    }
}

TEST_F(Stream, TakesALateOrRepeatedPacketAcrossTheTimeStampWrap) {
    // Frame 149 is the last before the wrap.
    info.rtp_ts = 0U - 150 * 320 - 7;
    for (const size_t late_by : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "late by " << late_by);
        connect(kPlain);
        a->fate = [=](size_t frame) {
            if (frame < 15) return std::vector<size_t>{frame < 10 ? 0 : 15 - frame};
            // Late by 1, it arrives in frame 150 just ahead of packet 150, which was sent after
            // it. Late by 2, it arrives after packet 150 has been taken in.
            if (frame == 149) return std::vector<size_t>{late_by};
            // The second copies arrive in frames 151 and 153, when the originals have already been
            // taken in.
            if (frame == 148 || frame == 150) return std::vector<size_t>{0, 3};
            return std::vector<size_t>{0};
        };
        talk(200);
        // The late frame still plays in its place, and what the buffer held before it stays.
        expect_every_frame(*a, *b, 0);
        EXPECT_EQ(b->jb().discard, 2U) << "the repeated packets, and only they";
        EXPECT_EQ(b->jb().lost, 0U);
    }
}

TEST_F(Stream, APeerThatRestartsItsNumbersIsPlayedInOrder) {
    connect(kPlain);
    // From packet 50 on the sequence numbers jump, which packet 51 confirms: the buffer restarts
    // with 52, and the time stamps come from a base half their range away from the old one's.
    // Packet 52 lies just short of that half and comes after 53, just beyond it.
    constexpr size_t kJump = 50;
    // Wraps the Side's own callback, so the notes and the network both get the rewritten packet.
    // The count covers RTP alone.
    a->wire.on_send = [&, send = a->wire.on_send,
                       sent = size_t{0}](std::span<const uint8_t> bytes) mutable {
        Bytes packet{bytes.begin(), bytes.end()};
        if (!pjmedia_rtcp_is_rtcp_pkt(bytes) && sent++ >= kJump) {
            ByteWriter header{std::span{packet}.subspan(2)};
            header.u16(ByteReader{std::span{packet}.subspan(2)}.u16() + 5000);
            // Seen from packet 49, the last with the old numbers, packet 52 is 3 * 320 - 1120 =
            // -160 samples off half the range and packet 53 is 4 * 320 - 1120 = +160.
            header.u32(word(packet, 4) + (1U << 31) - 1120);
        }
        return send(packet);
    };
    // Packet 52 arrives in frame 54, ahead of packet 54 but after 53.
    a->fate = [](size_t frame) { return std::vector<size_t>{frame == kJump + 2 ? 2U : 0U}; };
    talk(100);
    ASSERT_EQ(a->rtp.size(), 100U);
    EXPECT_EQ(log.count("Jitter buffer reset"), 1U);
    // Lost: the packet of the jump, the one that confirms it, and the late one.
    expect_every_frame(*a, *b, 3);
}

/// The frames that `speaker` said and `listener` passed over: not those still to come.
std::vector<Bytes> left_out(const Side& speaker, const Side& listener) {
    std::vector<Bytes> missing;
    auto next = listener.decoded.begin();
    for (const Bytes& frame : speaker.bare_frames()) {
        if (next == listener.decoded.end()) break;
        if (*next == frame) {
            ++next;
        } else {
            missing.push_back(frame);
        }
    }
    return missing;
}

TEST_F(Stream, AStallCostsDelayButNoFrameAndTheDelayIsShedAgain) {
    for (const unsigned rate : {16000, 48000}) {
        SCOPED_TRACE(rate);
        param = endpoint.defaults(rate);
        connect();
        a->fate = [](size_t frame) {
            // Frames 100 to 109 all arrive in frame 110, so nothing comes in for ten frames.
            return std::vector{frame >= 100 && frame < 110 ? 110 - frame : 0};
        };
        talk(100);
        EXPECT_EQ(b->jb().target_size, 2U);

        talk(20);
        EXPECT_EQ(b->jb().target_size, 12U);
        // Ten frames of playback found nothing, and the ten packets that came at once have stayed
        // behind as delay.
        EXPECT_EQ(b->jb().size, 10U);

        talk(28 * kFramesPerSecond);
        EXPECT_EQ(b->jb().target_size, 2U);
        EXPECT_LE(b->jb().size, 2U);
        // Still the ten of the stall: shedding the delay has not made playback run dry.
        EXPECT_EQ(b->jb().empty, 10U);
        expect_every_frame(*a, *b, 0);
        // Only pauses were shed: the voice-activity bit of each frame left out is clear.
        const std::vector<Bytes> shed = left_out(*a, *b);
        // Going from 10 buffered frames to at most 2 takes at least 8.
        EXPECT_GE(shed.size(), 8U);
        for (const Bytes& frame : shed) EXPECT_EQ(frame.at(1) & 0x80, 0) << "TOC " << +frame[0];
    }
    EXPECT_EQ(log.count("discarding non-Opus frames"), 0U);
}

TEST_F(Stream, AMutedEncoderSendsSilenceOrUnderDtxNothing) {
    for (const bool dtx : {false, true}) {
        param.setting.vad = dtx;
        connect(kPlain);
        talk(30);
        pjmedia_stream_mute_encoder(a->stream);
        talk(40);
        // The last 3200 samples are 200 ms, well clear of the moment of muting.
        EXPECT_LT(test::level_db(std::span{b->heard}.last(3200)), -50);
        const size_t sent = a->rtp.size();
        // 30 frames before muting and 40 after it make 70 packets, unless DTX holds some back.
        EXPECT_EQ(sent == 70, !dtx);

        pjmedia_stream_unmute_encoder(a->stream);
        talk(20);
        EXPECT_GT(test::level_db(std::span{b->heard}.last(3200)), -40);
        const Bytes& first = a->rtp[sent];
        // Without DTX the silent packets kept the talk spurt going, so the first packet after them
        // bears no marker.
        EXPECT_EQ(first[1], dtx ? 0x80 | 120 : 120) << "the marker begins a talk spurt";
        // Frame 0 is stamped 320, so frame 70, the first after unmuting, is stamped 71 * 320
        // whether or not the silence was sent.
        EXPECT_EQ(word(first, 4), 71U * 320);
        EXPECT_EQ(b->stat().rx.loss, 0U) << "the sequence numbers run on";
    }
}

/// A writer that is stuck in the line that the statistics query logs, until it is let go.
struct StuckWriter {
    static void write(int, const char* text, int) {
        if (std::string_view{text}.find("prob_hist cutoffs") == std::string_view::npos) return;
        // Raised before blocking, so the test knows that the query is held inside the log call.
        stuck = true;
        let_go.acquire();
    }

    static inline std::atomic<bool> stuck = false;
    static inline std::binary_semaphore let_go{0};
};

TEST_F(Stream, NoAudioThreadWaitsForTheLogsWriter) {
    connect(kPlain);
    talk(10);
    const pj_log_func before = pj_log_set_log_func(StuckWriter::write);
    std::thread query([&] { b->jb(); });
    while (!StuckWriter::stuck) std::this_thread::yield();

    // Playback and the network take the jitter buffer's lock that the query took.
    auto calls_on = std::async(std::launch::async, [&] { talk(10); });
    // An EXPECT and not an ASSERT: returning here would leave the writer stuck and the query
    // thread unjoined.
    EXPECT_EQ(calls_on.wait_for(10s), std::future_status::ready);
    StuckWriter::let_go.release();
    query.join();
    calls_on.wait();
    // Put back only when both threads are done with the stuck writer.
    pj_log_set_log_func(before);
    EXPECT_EQ(b->decoded.size(), a->now);
}

TEST_F(Stream, EachDirectionPausesByItself) {
    connect();
    b->set_frames_per_packet(3);
    talk(21);
    pjmedia_stream_pause(a->stream, PJMEDIA_DIR_DECODING);
    talk(21);
    Samples pcm(320);
    EXPECT_EQ(a->phone->listen(pcm), PJMEDIA_FRAME_TYPE_NONE);
    EXPECT_EQ(a->jb().size, 0U);
    // 42 frames from b in packets of 3 make 14 packets, half of them received while decoding was
    // paused.
    EXPECT_EQ(a->stat().rx.pkt, 14U) << "still counted";

    pjmedia_stream_pause(a->stream, PJMEDIA_DIR_ENCODING);
    talk(10);
    // One packet for each of the first 42 frames, and none for the ten of the pause.
    EXPECT_EQ(a->stat().tx.pkt, 42U);

    pjmedia_stream_resume(a->stream, PJMEDIA_DIR_ENCODING_DECODING);
    pjmedia_stream_reset_stat(a->stream);
    a->decoded.clear();
    talk(11);
    EXPECT_EQ(a->stat().tx.pkt, 11U);
    // b had said 52 frames, so one was waiting in a part-filled packet. Its next packet goes out
    // in the second of these 11 frames, and from then on a has a frame to decode each time.
    EXPECT_EQ(a->decoded.size(), 10U);
}

TEST_F(Stream, APauseWhileAPacketIsTakenInLeavesNothingInTheBuffer) {
    connect();
    talk(10);
    // It comes after the receive path has seen the decoder running, and before the frames are put.
    b->watched.parse = [](pjmedia_codec* codec, std::span<uint8_t> packet, uint64_t timestamp,
                          unsigned* count, pjmedia_frame* frames) {
        const auto* op = static_cast<const Side::Watched*>(codec->op);
        // Pauses from inside the receive path, then goes on to the real parse, so that there are
        // proper frames which could be put into the buffer.
        pjmedia_stream_pause(op->side->stream, PJMEDIA_DIR_DECODING);
        return op->real->parse(codec, packet, timestamp, count, frames);
    };
    talk(1);
    EXPECT_EQ(b->jb().size, 0U);
}

TEST_F(Stream, ReportsAtTheStartAfterTenPacketsAtEachIntervalAndAtTheEnd) {
    connect(kPlain);
    // This one was sent when the stream was created.
    ASSERT_EQ(a->rtcp.size(), 1U);
    EXPECT_EQ(a->rtcp[0].size(), 40U + 32) << "an RR and SDES";
    EXPECT_EQ(pjmedia_stream_set_rtcp_interval(a->stream, 1000), PJ_SUCCESS);
    EXPECT_EQ(pjmedia_stream_set_rtcp_interval(a->stream, 0), PJ_EINVAL);
    EXPECT_EQ(pjmedia_stream_set_rtcp_interval(a->stream, 30001), PJ_EINVAL);

    std::vector<size_t> counts;
    // The counts are taken after 9, 10, 50, 51, 100 and 101 frames. The tenth packet brings the
    // second report, and the frames that begin at 1 s and 2 s bring the next two.
    for (const size_t frames : {9, 1, 40, 1, 49, 1}) {
        talk(frames);
        counts.push_back(a->reports().size());
    }
    EXPECT_THAT(counts, ElementsAre(1, 2, 2, 3, 3, 4));

    talk(180);
    EXPECT_EQ(b->reports().size(), 3U) << "by default about every 5 s";
    // In microseconds: packets take 5 ms each way in talk().
    EXPECT_NEAR(a->stat().rtt.last, 10000, 100);
    const pjmedia_rtcp_stat stat = b->stat();
    EXPECT_THAT(std::string{stat.text(stat.peer_sdes.cname)},
                testing::MatchesRegex("[0-9a-f]{5}@[a-z]{2}[0-9a-f]{6}\\.[a-z]{3}"));

    const size_t pools = endpoint.pools.pools_in_use;
    // Closes the stream alone. The Side, its wire and its notes live on, so the goodbye can be
    // read below.
    a->phone.reset();
    // A sender report is 20 bytes longer than the receiver report above, so the BYE begins at 60 +
    // 32.
    EXPECT_EQ(word(a->rtcp.back(), 60 + 32), 0x81CB0001) << "an SR, SDES and BYE";
    EXPECT_EQ(a->wire.user_data, nullptr);
    EXPECT_EQ(endpoint.pools.pools_in_use, pools - 2);
}

TEST_F(Stream, TellsThePeerItsEstimateEverySecondAndAtOnceWhenItFalls) {
    connect(kPlain);
    // The extra frame begins exactly at 4 s and so brings the fifth of the messages sent once a
    // second.
    talk(4 * kFramesPerSecond + 1);
    EXPECT_EQ(b->sent_rtcp({PJMEDIA_RTCP_REMB}).size(), 5U);
    const uint32_t estimate = pjmedia_stream_get_rx_bwe(b->stream);
    EXPECT_GT(estimate, 6000U);
    EXPECT_EQ(a->stat().peer_rx_bwe, estimate);

    for (const bool enabled : {false, true}) {
        pjmedia_stream_set_rtcp_rx_bwe(b->stream, enabled);
        // Forces RTCP out now instead of waiting for the interval, and the next line delivers it
        // within the same frame.
        pjmedia_stream_send_rtcp_sdes(b->stream);
        b->deliver_to(*a);
        EXPECT_EQ(a->stat().peer_rx_bwe, enabled ? estimate : 0);
    }

    // A queue builds up on the way from a to b.
    a->fate = [start = a->now](size_t frame) { return std::vector{(frame - start) / 2}; };
    // Goes on until the estimate falls below that of the frame before. The limit at frame 400 ends
    // the loop if it does not fall.
    for (uint32_t last = 0; pjmedia_stream_get_rx_bwe(b->stream) >= last && a->now < 400; talk(1)) {
        last = pjmedia_stream_get_rx_bwe(b->stream);
    }
    talk(1);
    EXPECT_LT(a->stat().peer_rx_bwe, estimate);

    for (const size_t resets : {1, 2}) {
        EXPECT_EQ(pjmedia_stream_send_rtcp_remb_rst(a->stream), PJ_SUCCESS);
        talk(60);
        EXPECT_EQ(log.count("BWE reset"), resets);
    }
}

TEST_F(Stream, PlaysNothingOfPacketsThatAreNotForIt) {
    connect(kPlain);
    talk(20);
    // Has a say a real frame and keeps only its header, so sequence number, time stamp and source
    // are what b expects next. The first two bytes and the payload are then replaced.
    const auto next_packet = [&](uint8_t first_byte, uint8_t pt, const Bytes& payload) {
        test::require(a->phone->say(a->speech, a->now++));
        Bytes packet(a->rtp.back().begin(), a->rtp.back().begin() + 12);
        packet[0] = first_byte;
        packet[1] = pt;
        std::ranges::copy(payload, std::back_inserter(packet));
        return packet;
    };
    // Audio that b has already decoded, so a packet carrying it can be refused only for its
    // header.
    const Bytes frame = b->decoded.back();
    // In turn: too short for a header, the wrong RTP version, another payload type, no payload,
    // and a payload that does not parse.
    for (const Bytes& packet :
         {Bytes{0x80, 120, 0}, next_packet(0x40, 120, frame), next_packet(0x80, 121, frame),
          next_packet(0x80, 120, {}), next_packet(0x80, 120, {0x49, 1, 2, 3})}) {
        b->wire.deliver(packet);
    }
    EXPECT_EQ(b->jb().size, 0U);
    EXPECT_EQ(b->stat().rx.discard, 1U);
    EXPECT_EQ(log.count("Bad RTP pt 121 (expecting 120)"), 1U);
    EXPECT_EQ(log.count("Codec parse() error"), 1U);

    // Frames of the wrong length, and noise, must not upset the decoder.
    std::minstd_rand random{1};
    for (int i = 0; i < 500; ++i) {
        Bytes noise(1 + random() % 1400);
        std::ranges::generate(noise, std::ref(random));
        b->wire.deliver(next_packet(0x80, 120, noise));
        b->listen();
    }
    // The real packets behind the forged ones are still queued, and would otherwise all arrive in
    // the next frame.
    a->under_way.clear();
    talk(100);
    // Compares the last second of each. The forged headers moved a on by four frames more than b,
    // so the two recordings line up at their ends and not at their starts.
    EXPECT_GT(test::speech_likeness(std::span{a->speech}.first(a->now * 320).last(16000),
                                    std::span{b->heard}.last(16000), 16000),
              0.8);
}

TEST_F(Stream, FailuresAreReturnedAndLeaveNothingBehind) {
    const size_t pools = endpoint.pools.pools_in_use;
    test::Wire wire;
    wire.attach_status = PJ_EBUSY;
    pjmedia_stream* stream = nullptr;
    const auto create = [&] {
        return pjmedia_stream_create(endpoint.endpt, nullptr, &info, &wire, nullptr, &stream);
    };
    EXPECT_EQ(create(), PJ_EBUSY);
    // The faults pile up: the wire is still busy, yet the channel count is reported, and after it
    // the codec name. Each new fault is found before those set earlier.
    param.info.channel_cnt = 3;
    EXPECT_EQ(create(), PJ_EINVAL);
    info.fmt.encoding_name = "pcmu";
    EXPECT_EQ(create(), PJMEDIA_CODEC_EUNSUP);
    EXPECT_EQ(endpoint.pools.pools_in_use, pools);

    // Both were spoiled above and must be sound again before connecting.
    param = endpoint.defaults(16000);
    info = StreamEnd::info(param, 0);
    connect();
    a->wire.on_send = [](auto) { return PJ_EBUSY; };
    EXPECT_EQ(a->phone->say(a->speech, 0), PJ_EBUSY);
    EXPECT_EQ(a->stat().tx.pkt, 0U);

    pjmedia_codec_stat codec_stat{};
    // An empty entry in the codec's table must come back as an error and not be called.
    a->watched.get_stat = nullptr;
    EXPECT_EQ(pjmedia_stream_get_codec_stat(a->stream, &codec_stat), PJ_EUNKNOWN);
}

/// One phone that hears itself.
class Looped : public testing::Test {
public:
    ~Looped() override {
        // The phone sends once more while it is destroyed, after the test body has ended. A
        // callback that refers to the test's locals must be gone by then.
        wire.on_send = [](auto) { return PJ_SUCCESS; };
    }

    void cycle(size_t frame) {
        test::require(phone.say(speech, frame));
        phone.listen(pcm);
        pj_clock_advance(20ms);
    }

    test::Endpoint endpoint;
    pjmedia_codec_param param = endpoint.defaults(16000);
    test::Wire wire;
    // The same key serves both directions, so the phone can decrypt what it sent itself.
    StreamEnd phone{endpoint, wire, StreamEnd::info(param, 1), StreamEnd::Keys{{1}, {1}}};
    // 12 s are exactly the 600 frames that the tests below run.
    Samples speech = test::speech(16000, 12);
    Samples pcm = Samples(320);
};

TEST_F(Looped, NeitherDirectionAllocates) {
    pj_log_set_level(0);
    wire.loop_back();
    // Counts from here on, after the stream has been set up.
    const test::AllocationCounter allocations;
    for (size_t frame = 0; frame < 600; ++frame) {
        param.setting.frm_per_pkt = frame < 300 ? 1 : 8;
        // Called for each frame, so changing the parameters is held to the same rule as the audio.
        pjmedia_stream_modify_codec_param(phone.stream, &param);
        cycle(frame);
    }
    EXPECT_EQ(allocations.on_this_thread(), 0U);
    // Shows that packets did come back; otherwise the count of 0 would say little.
    EXPECT_GT(pjmedia_stream_get_rx_bwe(phone.stream), 0U);
}

// For the thread sanitizer: playback, the network and call control, each on its own thread.
TEST_F(Looped, ThreeThreadsShareAStream) {
    pj_log_set_level(0);
    std::mutex mutex;
    std::deque<Bytes> under_way;
    wire.on_send = [&](auto packet) {
        const std::lock_guard lock{mutex};
        under_way.emplace_back(packet.begin(), packet.end());
        return PJ_SUCCESS;
    };
    const auto deliver = [&] {
        std::unique_lock lock{mutex};
        // Takes the whole queue in one go and lets go of the lock before delivering. The audio
        // thread can send meanwhile, and a packet sent from within deliver() does not lock the
        // mutex twice.
        const auto packets = std::exchange(under_way, {});
        lock.unlock();
        for (const Bytes& packet : packets) wire.deliver(packet);
    };
    const auto control = [&] {
        pjmedia_rtcp_stat stat;
        pjmedia_jb_state jb;
        pjmedia_codec_stat codec_stat;
        // Runs through 1 to 8 and starts again, with bit rates from 10000 to 24000 to match.
        param.setting.frm_per_pkt = param.setting.frm_per_pkt % 8 + 1;
        param.info.avg_bps = 8000 + 2000 * param.setting.frm_per_pkt;
        pjmedia_stream_modify_codec_param(phone.stream, &param);
        pjmedia_stream_get_stat(phone.stream, &stat);
        pjmedia_stream_get_stat_jbuf(phone.stream, &jb);
        pjmedia_stream_get_codec_stat(phone.stream, &codec_stat);
        pjmedia_stream_set_rtcp_interval(phone.stream, 100);
        pjmedia_stream_send_rtcp_remb_rst(phone.stream);
        // Each pass undoes its mute and its pause, so the stream is left running whenever the
        // thread stops.
        pjmedia_stream_mute_encoder(phone.stream);
        pjmedia_stream_pause(phone.stream, PJMEDIA_DIR_DECODING);
        pjmedia_stream_resume(phone.stream, PJMEDIA_DIR_DECODING);
        pjmedia_stream_unmute_encoder(phone.stream);
    };
    const auto keep_doing = [](auto work) {
        // The jthread passes in its own stop token, and its destructor requests the stop and
        // joins.
        return std::jthread{[work](const std::stop_token& stop) {
            for (; !stop.stop_requested(); std::this_thread::sleep_for(100us)) work();
        }};
    };
    {
        const std::jthread network = keep_doing(deliver);
        const std::jthread call_control = keep_doing(control);
        for (size_t frame = 0; frame < 600; ++frame) cycle(frame);
    }
    // Brings in what was sent after the network thread's last pass; without it the counts below
    // could differ.
    deliver();

    pjmedia_rtcp_stat stat{};
    pjmedia_stream_get_stat(phone.stream, &stat);
    EXPECT_GE(stat.tx.pkt, 99U);
    // Holds in spite of the pauses, since packets are still counted while decoding is paused.
    EXPECT_EQ(stat.rx.pkt, stat.tx.pkt);
    EXPECT_EQ(stat.rx.bytes, stat.tx.bytes);
}

}  // namespace
