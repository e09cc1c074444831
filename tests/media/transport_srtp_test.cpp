/*
 * Runs the SRTP transport between a fake member transport below it and recording callbacks above
 * it, and compares its packets with those of a small separate implementation of RFC 3711. What a
 * test sends ends in the Wire's list of sent packets; what it delivers through the Wire climbs
 * through the transport and, if accepted, lands in the fixture's received lists. Calls to pj_wipe
 * pass through a linker hook that copies the bytes into a process-wide list, which a test must
 * empty before relying on it. The hook stands outside the unnamed namespaces because the linker
 * has to find it by name.
 */
#include "media/transport_srtp.h"

#include <gmock/gmock.h>
#include <nettle/aes.h>
#include <nettle/hmac.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/base/bytes.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/captured_log.h"

// The linker's wrap option binds this name to the real pj_wipe. Calling pj_wipe by its plain name
// in the hook would lead back into the hook without end.
extern "C" void __real_pj_wipe(void* memory, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

/// Each wipe that the library makes, as the bytes were before it and whether they were zero after.
struct Wipe {
    Bytes before;
    bool zero_after;

    // Looks for the secret as one unbroken run, so a key is found inside a larger wiped structure
    // too, but not when it is split over two wipes.
    bool held(std::span<const uint8_t> secret) const {
        return std::search(before.begin(), before.end(), secret.begin(), secret.end()) !=
               before.end();
    }
};
std::mutex wipes_mutex;
std::vector<Wipe> wipes;

// Leaves the list empty, so the next call returns just the wipes made in between.
std::vector<Wipe> take_wipes() {
    const std::scoped_lock lock(wipes_mutex);
    return std::exchange(wipes, {});
}

}  // namespace

// The linker sends the library's calls here (see CMakeLists.txt).
extern "C" void __wrap_pj_wipe(void* memory, size_t size) {
    const std::span bytes(static_cast<uint8_t*>(memory), size);
    // The copy has to come before the real wipe, and the check for zeros after it.
    Wipe wipe{.before = Bytes(bytes.begin(), bytes.end())};
    __real_pj_wipe(memory, size);
    // A wipe of size 0 counts as zeroed, since all_of is true for an empty range.
    wipe.zero_after = std::ranges::all_of(bytes, [](uint8_t byte) { return byte == 0; });
    const std::scoped_lock lock(wipes_mutex);
    wipes.push_back(std::move(wipe));
}

namespace {
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr std::string_view kSuite32 = "AES_CM_128_HMAC_SHA1_32";
constexpr std::string_view kSuite80 = "AES_CM_128_HMAC_SHA1_80";
// Used both in the packet headers and in the counter for encryption; if the two differed, the
// expected ciphertext would be wrong.
constexpr uint32_t kSsrc = 0xCAFEBABE;

// The master key and salt of RFC 3711, appendix B.3.
constexpr uint8_t kKey[] = {0xE1, 0xF9, 0x7A, 0x0D, 0x3E, 0x01, 0x8B, 0xE0, 0xD6, 0x4F,
                            0xA3, 0x2C, 0x06, 0xDE, 0x41, 0x39, 0x0E, 0xC6, 0x75, 0xAD,
                            0x49, 0x8A, 0xFE, 0xEB, 0xB6, 0x96, 0x0B, 0x3A, 0xAB, 0xE6};
// 29 characters and the closing zero make 30 bytes: a 16-byte master key and a 14-byte salt.
constexpr uint8_t kPeerKey[30] = "the key of the other end.....";

void append_u32(Bytes& bytes, uint32_t value) {
    bytes.resize(bytes.size() + 4);
    // The span is taken after the resize, which may have moved the bytes.
    ByteWriter(std::span(bytes).last(4)).u32(value);
}

// RFC 3711, sections 4.1.1, 4.2 and 4.3, on bare AES and HMAC.
class Rfc3711 {
public:
    explicit Rfc3711(std::span<const uint8_t> master) : master_(master) {}

    // The salt is the master's last 14 bytes, and the label is mixed into its byte 7. The key
    // stream is XORed onto zeros, so the result is the stream itself. Labels 0, 1 and 2 give RTP
    // its cipher key, tag key and salt; 3, 4 and 5 do so for RTCP.
    Bytes session_key(uint8_t label, size_t size) const {
        Bytes counter(master_.begin() + 16, master_.end());
        counter[7] ^= label;
        Bytes key(size);
        add_key_stream(master_.first(16), counter, key);
        return key;
    }

    Bytes srtp(Bytes packet, uint32_t index, size_t tag_size) const {
        encrypt(0, index, std::span(packet).subspan(12));
        // The tag also covers the rollover count, which is not sent: index 0xFFFF gives count 0,
        // and 0x10000 gives count 1 with sequence number 0. That is why the covered bytes are kept
        // apart from the packet.
        Bytes covered = packet;
        append_u32(covered, index >> 16);
        return with_tag(packet, 1, covered, tag_size);
    }

    Bytes srtcp(Bytes packet, uint32_t index) const {
        encrypt(3, index, std::span(packet).subspan(8));
        // Unlike RTP, the index travels in the packet, with the top bit set to say that the
        // payload is encrypted. The tag covers this word, so it is appended first: 28 bytes become
        // 28 + 4 + 10 = 42.
        append_u32(packet, 0x80000000 | index);
        return with_tag(packet, 4, packet, 10);
    }

private:
    static void add_key_stream(std::span<const uint8_t> key, Bytes counter,
                               std::span<uint8_t> data) {
        aes128_ctx aes;
        aes128_set_encrypt_key(&aes, key.data());
        // The 14 bytes passed in get two zero bytes at the end. The last one alone counts the
        // blocks, which is enough for 256 * 16 = 4096 bytes, well above the largest packet here.
        counter.resize(16);
        for (size_t i = 0; i < data.size(); ++i) {
            uint8_t block[16];
            counter[15] = static_cast<uint8_t>(i / 16);
            aes128_encrypt(&aes, 16, block, counter.data());
            data[i] ^= block[i % 16];
        }
    }

    // The salt's label is the cipher key's plus 2. The SSRC goes into bytes 4 to 7 of the counter
    // and the index into bytes 10 to 13, low byte last, so index 0x10000 flips the lowest bit of
    // byte 11.
    void encrypt(uint8_t label, uint32_t index, std::span<uint8_t> payload) const {
        Bytes counter = session_key(label + 2, 14);
        for (int i = 0; i < 4; ++i) {
            counter[7 - i] ^= static_cast<uint8_t>(kSsrc >> 8 * i);
            counter[13 - i] ^= static_cast<uint8_t>(index >> 8 * i);
        }
        add_key_stream(session_key(label, 16), counter, payload);
    }

    Bytes with_tag(Bytes packet, uint8_t label, const Bytes& covered, size_t tag_size) const {
        hmac_sha1_ctx hmac;
        hmac_sha1_set_key(&hmac, 20, session_key(label, 20).data());
        hmac_sha1_update(&hmac, covered.size(), covered.data());
        packet.resize(packet.size() + tag_size);
        hmac_sha1_digest(&hmac, tag_size, std::span(packet).last(tag_size).data());
        return packet;
    }

    std::span<const uint8_t> master_;
};

// Bytes after the header hold their own position, so a shifted or cut payload shows up in a
// comparison. The words must fit in the size.
Bytes packet_starting(std::initializer_list<uint32_t> words, size_t size) {
    Bytes packet(size);
    std::iota(packet.begin(), packet.end(), uint8_t{0});
    ByteWriter writer(packet);
    for (const uint32_t word : words) writer.u32(word);
    return packet;
}

// The header carries just the low 16 bits of the index; the receiver has to work out the rest. The
// default size leaves 49 payload bytes, three cipher blocks and one byte, so a partial block is
// covered too.
Bytes rtp(uint32_t index, size_t size = 61) {
    return packet_starting({0x80780000 | (index & 0xFFFF), index * 320, kSsrc}, size);
}

// The length field of 6 means seven words, or 28 bytes. It stays 6 when a test asks for another
// size.
Bytes rtcp(size_t size = 28) {
    return packet_starting({0x80C80006, kSsrc}, size);
}

// The member transport: it keeps what is sent, and delivers what a test gives it.
struct Wire : pjmedia_transport {
    // The operations pointer leads into this same object, so a Wire must not be copied or moved:
    // the copy would go on using the first one's table.
    Wire() : pjmedia_transport{.type = PJMEDIA_TRANSPORT_TYPE_P2P, .op = &operations} {
        operations.attach = [](pjmedia_transport* tp, void* user, auto*, auto*, auto rtp_cb,
                               auto rtcp_cb) {
            tp->user_data = user;
            of(tp).on_rtp = rtp_cb;
            of(tp).on_rtcp = rtcp_cb;
            return PJ_SUCCESS;
        };
        // Leaves the callbacks in place, so a test can deliver a packet after the detach and see
        // whether the SRTP transport itself drops it.
        operations.detach = [](pjmedia_transport* tp, void*) { of(tp).calls += "detach "; };
        operations.send_rtp = [](pjmedia_transport* tp, std::span<const uint8_t> packet) {
            // Keeping a packet allocates, so the test that counts allocations switches this off.
            if (of(tp).keeps) of(tp).sent.emplace_back(packet.begin(), packet.end());
            return PJ_SUCCESS;
        };
        operations.send_rtcp2 = [](pjmedia_transport* tp, auto*, std::span<const uint8_t> packet) {
            // Reports share one list with media, in the order of sending.
            return tp->op->send_rtp(tp, packet);
        };
        operations.media_stop = [](pjmedia_transport* tp) {
            of(tp).calls += "stop ";
            // An error on purpose: a test checks that stopping the SRTP transport succeeds even
            // so.
            return PJ_EBUSY;
        };
        operations.destroy = [](pjmedia_transport* tp) {
            // Does nothing but note the call, so the same Wire can carry another transport
            // afterwards.
            of(tp).calls += "destroy";
            return PJ_SUCCESS;
        };
    }

    static Wire& of(pjmedia_transport* tp) { return *static_cast<Wire*>(tp); }

    // Takes a copy, because the receiver gets a writable buffer and may decrypt in place; the
    // test's own packet stays fit to be delivered again.
    void deliver_rtp(Bytes packet) const { on_rtp(user_data, packet.data(), std::ssize(packet)); }
    void deliver_rtcp(Bytes packet) const { on_rtcp(user_data, packet.data(), std::ssize(packet)); }

    pjmedia_transport_op operations{};
    pjmedia_transport_rx_cb on_rtp = nullptr;
    pjmedia_transport_rx_cb on_rtcp = nullptr;
    bool keeps = true;
    std::vector<Bytes> sent;
    std::string calls;
};

// Sets up an attached but not started transport over the Wire. A test that closes the transport
// itself must leave the pointer null, or TearDown would close it a second time.
class Srtp : public testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(pjmedia_endpt_create(&factory, &endpt), PJ_SUCCESS);
        ASSERT_EQ(pjmedia_transport_srtp_create(endpt, &wire, nullptr, &srtp), PJ_SUCCESS);
        const pj_sockaddr_in peer{};
        const auto on_rtp = [](void* test, uint8_t* packet, ptrdiff_t size) {
            static_cast<Srtp*>(test)->got_rtp.emplace_back(packet, packet + size);
        };
        const auto on_rtcp = [](void* test, uint8_t* packet, ptrdiff_t size) {
            static_cast<Srtp*>(test)->got_rtcp.emplace_back(packet, packet + size);
        };
        ASSERT_EQ(pjmedia_transport_attach(srtp, this, &peer, &peer, on_rtp, on_rtcp), PJ_SUCCESS);
    }

    void TearDown() override {
        if (srtp) pjmedia_transport_close(srtp);
        pjmedia_endpt_destroy(endpt);
        // A pool still in use here means that the transport or the endpoint was not fully
        // released.
        EXPECT_EQ(factory.pools_in_use, 0U);
    }

    pj_status_t start(std::string_view suite = kSuite32, std::span<const uint8_t> key = kKey,
                      unsigned flags = 0) const {
        const pjmedia_srtp_crypto tx{key, suite, flags};
        // The peer's key is cut to the length of ours, so a short or empty key applies to both
        // directions.
        const pjmedia_srtp_crypto rx{std::span(kPeerKey).first(key.size()), suite, flags};
        return pjmedia_transport_srtp_start(srtp, &tx, &rx);
    }

    pj_pool_factory factory;
    pjmedia_endpt* endpt = nullptr;
    Wire wire;
    pjmedia_transport* srtp = nullptr;
    std::vector<Bytes> got_rtp;
    std::vector<Bytes> got_rtcp;
    const Rfc3711 ours{kKey};
    // Peer packets are built with the other key, since the two directions are keyed apart.
    const Rfc3711 theirs{kPeerKey};
};

TEST_F(Srtp, SpeaksRfc3711BothWaysAcrossASequenceWrap) {
    ASSERT_THAT(ours.session_key(0, 4), ElementsAre(0xC6, 0x1E, 0x7A, 0x93)) << "appendix B.3";
    ASSERT_THAT(ours.session_key(1, 4), ElementsAre(0xCE, 0xBE, 0x32, 0x1F));

    for (const auto& [suite, tag] : {std::pair{kSuite32, 4}, {"aes_cm_128_hmac_sha1_80", 10}}) {
        ASSERT_EQ(start(suite), PJ_SUCCESS);
        // The two indexes have sequence numbers 0xFFFF and 0, so both ends must raise the rollover
        // count by themselves. The second suite starts again at 0xFFFF and at report index 1,
        // which works only if a restart forgets the old counts.
        for (const uint32_t index : {0xFFFF, 0x10000}) {
            ASSERT_EQ(pjmedia_transport_send_rtp(srtp, rtp(index)), PJ_SUCCESS);
            EXPECT_EQ(wire.sent.back(), ours.srtp(rtp(index), index, tag));
            wire.deliver_rtp(theirs.srtp(rtp(index), index, tag));
        }
        ASSERT_EQ(pjmedia_transport_send_rtcp(srtp, rtcp()), PJ_SUCCESS);
        EXPECT_EQ(wire.sent.back(), ours.srtcp(rtcp(), 1));
        wire.deliver_rtcp(theirs.srtcp(rtcp(), 1));

        EXPECT_THAT(std::exchange(got_rtp, {}), ElementsAre(rtp(0xFFFF), rtp(0x10000)));
        EXPECT_THAT(std::exchange(got_rtcp, {}), ElementsAre(rtcp()));
    }
}

TEST_F(Srtp, DropsWhatIsEarlyTamperedCutMisalignedOrReplayed) {
    const Bytes media = theirs.srtp(rtp(5), 5, 4);
    const Bytes report = theirs.srtcp(rtcp(), 1);
    wire.deliver_rtp(media);
    ASSERT_EQ(start(), PJ_SUCCESS);

    for (const auto& [packet, deliver] :
         {std::pair{media, &Wire::deliver_rtp}, {report, &Wire::deliver_rtcp}}) {
        // Flips one bit in each byte in turn, header and tag included, and cuts the packet at each
        // length from 0 up to one byte short.
        for (size_t i = 0; i < packet.size(); ++i) {
            Bytes tampered = packet;
            tampered[i] ^= 0x10;
            (wire.*deliver)(tampered);
            (wire.*deliver)(Bytes(packet.data(), packet.data() + i));
        }
    }
    // One byte of padding puts the genuine packet at an odd address, where it has to be dropped.
    Bytes shifted(media.size() + 1);
    std::ranges::copy(media, &shifted[1]);
    wire.on_rtp(wire.user_data, &shifted[1], std::ssize(media));
    // A negative size stands for a receive error and not for a length.
    wire.on_rtp(wire.user_data, shifted.data(), -PJ_EBUSY);
    // Encrypted with our own sending key, as if our packet came back to us.
    wire.deliver_rtp(ours.srtp(rtp(5), 5, 4));
    EXPECT_THAT(got_rtp, IsEmpty());
    EXPECT_THAT(got_rtcp, IsEmpty());

    const test::CapturedLog log(5);
    // The first delivery is accepted, which shows that the forgeries above left no mark on the
    // replay record. The other 300 are replays, yet just 3 lines are logged for them, while both
    // replayed reports are logged. Sizes are as on the wire: 61 + 4 = 65 and 28 + 4 + 10 = 42.
    for (int i = 0; i <= 300; ++i) wire.deliver_rtp(media);
    for (int i = 0; i <= 2; ++i) wire.deliver_rtcp(report);
    EXPECT_EQ(log.count("unprotect SRTP, pkt size=65, err=replay check failed (bad index)"), 3U);
    EXPECT_EQ(log.count("Failed to unprotect SRTCP, pkt size=42"), 2U);

    // Late but not seen before, so the replay check must let it through.
    wire.deliver_rtp(theirs.srtp(rtp(4), 4, 4));
    EXPECT_THAT(got_rtp, ElementsAre(rtp(5), rtp(4)));
    EXPECT_THAT(got_rtcp, ElementsAre(rtcp()));
}

TEST_F(Srtp, TellsTheMemberWhichPacketsWereThePeers) {
    using enum pjmedia_srtp_rx_verdict;
    const Bytes media = theirs.srtp(rtp(2), 2, 4);
    Bytes tampered = media;
    // Byte 20 lies in the payload, behind the 12-byte header.
    tampered[20] ^= 1;
    const auto verdict = [&](void (Wire::*deliver)(Bytes) const, const Bytes& packet) {
        (wire.*deliver)(packet);
        return pjmedia_srtp_take_rx_verdict();
    };
    EXPECT_EQ(verdict(&Wire::deliver_rtp, media), kRejected) << "before the keys";
    ASSERT_EQ(start("NULL", {}), PJ_SUCCESS);
    EXPECT_EQ(verdict(&Wire::deliver_rtp, rtp(1)), kUnjudged) << "nothing is checked";

    ASSERT_EQ(start(), PJ_SUCCESS);
    // The order matters: the second case is a replay only because the first was accepted. The
    // plain packets carry no tag, so their own last bytes are taken for one.
    const std::tuple<void (Wire::*)(Bytes) const, Bytes, pjmedia_srtp_rx_verdict> cases[] = {
        {&Wire::deliver_rtp, media, kAuthentic},
        {&Wire::deliver_rtp, media, kRejected},  // replayed
        {&Wire::deliver_rtp, tampered, kRejected},
        {&Wire::deliver_rtp, rtp(3), kRejected},
        {&Wire::deliver_rtcp, theirs.srtcp(rtcp(), 1), kAuthentic},
        {&Wire::deliver_rtcp, rtcp(), kRejected},
    };
    for (const auto& [deliver, packet, expected] : cases) {
        EXPECT_EQ(verdict(deliver, packet), expected);
        // Taking the verdict resets it, so an old one cannot be mistaken for that of a later
        // packet.
        EXPECT_EQ(pjmedia_srtp_take_rx_verdict(), kUnjudged) << "each is told once";
    }
    EXPECT_THAT(got_rtp, ElementsAre(rtp(1), rtp(2)));
}

TEST_F(Srtp, WipesTheKeysWhereverItLetsThemGo) {
    using testing::AllOf;
    using testing::Contains;
    using testing::Each;
    using testing::Field;
    using testing::Truly;
    const auto held = [](std::span<const uint8_t> key) {
        return Truly([key](const Wipe& wipe) { return wipe.held(key); });
    };
    const auto zeroed = Each(Field(&Wipe::zero_after, true));
    // Holds if each key appears whole in at least one wipe and no recorded wipe left a byte
    // standing.
    const auto both_keys = AllOf(Contains(held(kKey)), Contains(held(kPeerKey)), zeroed);
    // Drops whatever the set-up wiped.
    take_wipes();

    ASSERT_EQ(start(), PJ_SUCCESS);
    ASSERT_EQ(start(kSuite80), PJ_SUCCESS);
    EXPECT_THAT(take_wipes(), both_keys) << "a restart";
    ASSERT_EQ(pjmedia_transport_srtp_stop(srtp), PJ_SUCCESS);
    EXPECT_THAT(take_wipes(), both_keys) << "a stop";

    const pjmedia_srtp_crypto keyed{kKey, kSuite80};
    // The sending side is keyed properly and the receiving side is refused, so the start fails
    // with one good key already in hand, and that key must be wiped too.
    const pjmedia_srtp_crypto keyless{{}, kSuite80, PJMEDIA_SRTP_NO_ENCRYPTION};
    EXPECT_NE(pjmedia_transport_srtp_start(srtp, &keyed, &keyless), PJ_SUCCESS);
    EXPECT_THAT(take_wipes(), AllOf(Contains(held(kKey)), zeroed)) << "a failed start";

    ASSERT_EQ(start(), PJ_SUCCESS);
    pjmedia_transport_close(std::exchange(srtp, nullptr));
    EXPECT_THAT(take_wipes(), both_keys) << "the end";

    // A setting's keys are kept in the transport's memory until it is destroyed.
    pjmedia_srtp_setting setting{PJMEDIA_SRTP_MANDATORY, false, 1, {{{kPeerKey, kSuite80}}}};
    ASSERT_EQ(pjmedia_transport_srtp_create(endpt, &wire, &setting, &srtp), PJ_SUCCESS);
    // This transport was never started, so the wiped key can only come from the copy of its
    // setting.
    pjmedia_transport_close(std::exchange(srtp, nullptr));
    EXPECT_THAT(take_wipes(), AllOf(Contains(held(kPeerKey)), zeroed));
}

TEST_F(Srtp, SendsOnlyWhileStartedAndWhatFitsADatagram) {
    EXPECT_EQ(pjmedia_transport_send_rtp(srtp, rtp(1)), PJ_EINVALIDOP);
    ASSERT_EQ(start(kSuite80), PJ_SUCCESS);
    // The limit is 1500 bytes after protection: 1490 + 10 for media and 1486 + 4 + 10 for reports.
    // One byte more is refused, and before index 1 is used up, since the same index is accepted
    // just below.
    EXPECT_EQ(pjmedia_transport_send_rtp(srtp, rtp(1, 1491)), PJ_ETOOBIG);
    EXPECT_EQ(pjmedia_transport_send_rtcp(srtp, rtcp(1487)), PJ_ETOOBIG);
    EXPECT_EQ(pjmedia_transport_send_rtp(srtp, rtp(1, 1490)), PJ_SUCCESS);
    EXPECT_EQ(pjmedia_transport_send_rtcp(srtp, rtcp(1486)), PJ_SUCCESS);
    EXPECT_THAT(wire.sent, ElementsAre(testing::SizeIs(1500), testing::SizeIs(1500)));

    // Index 1 again, with another payload. Two payloads under one key stream would give away their
    // XOR, so the library refuses; its error 9 is added to a fixed base.
    const pj_status_t key_stream_reused = pjmedia_transport_send_rtp(srtp, rtp(1));
    EXPECT_EQ(key_stream_reused, 259799 + 9);
    EXPECT_THAT(StatusText(key_stream_reused).c_str(), HasSubstr("replay check failed"));
    EXPECT_STREQ(get_libsrtp_errstr(25), "Unknown libsrtp error 25");

    wire.keeps = false;
    // Built before the counter starts, because making a packet allocates.
    const Bytes next = rtp(2);
    const test::AllocationCounter allocations;
    EXPECT_EQ(pjmedia_transport_send_rtp(srtp, next), PJ_SUCCESS);
    EXPECT_EQ(allocations.on_this_thread(), 0U);

    // Stopping a transport that is already stopped succeeds as well.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(pjmedia_transport_srtp_stop(srtp), PJ_SUCCESS);
    EXPECT_EQ(pjmedia_transport_send_rtcp(srtp, rtcp()), PJ_EINVALIDOP);
}

TEST_F(Srtp, RefusesBadSuitesAndKeys) {
    // One byte short of the 30 that the suites need.
    const auto short_key = std::span(kKey).first(29);
    EXPECT_EQ(start(kSuite32, short_key), PJMEDIA_SRTP_EINKEYLEN);
    // A mere prefix of a known name must not match.
    EXPECT_EQ(start("AES_CM_128_HMAC_SHA1_3"), PJMEDIA_SRTP_ENOTSUPCRYPTO);
    EXPECT_EQ(pjmedia_transport_srtp_start(srtp, nullptr, nullptr), PJ_EINVAL);

    // The same unknown suite is refused when SRTP is optional and ignored when it is disabled. The
    // false in these settings keeps the member open on close; the fixture's transport, made
    // without a setting, destroys it.
    const std::pair<pjmedia_srtp_setting, pj_status_t> cases[] = {
        {{PJMEDIA_SRTP_MANDATORY}, PJMEDIA_SRTP_ESDPREQCRYPTO},
        {{PJMEDIA_SRTP_OPTIONAL, false, 1, {{{{}, "DES"}}}}, PJMEDIA_SRTP_ENOTSUPCRYPTO},
        {{PJMEDIA_SRTP_OPTIONAL, false, 1, {{{short_key, kSuite80}}}}, PJMEDIA_SRTP_EINKEYLEN},
        {{PJMEDIA_SRTP_DISABLED, false, 1, {{{{}, "DES"}}}}, PJ_SUCCESS},
        {{PJMEDIA_SRTP_MANDATORY, false, 1, {{{kKey, kSuite80}}}}, PJ_SUCCESS}};
    for (const auto& [setting, status] : cases) {
        pjmedia_transport* other = nullptr;
        EXPECT_EQ(pjmedia_transport_srtp_create(endpt, &wire, &setting, &other), status);
        if (other) pjmedia_transport_close(other);
    }
    EXPECT_EQ(wire.calls, "") << "these settings leave the member open";
}

TEST_F(Srtp, TheNullSuitePassesPacketsUntilThereAreKeys) {
    ASSERT_EQ(start("NULL", {}), PJ_SUCCESS);
    pjmedia_transport_send_rtp(srtp, rtp(1));
    wire.deliver_rtp(rtp(2));

    ASSERT_EQ(start(), PJ_SUCCESS);
    pjmedia_transport_send_rtp(srtp, rtp(3));
    // Once there are keys, a plain packet no longer passes.
    wire.deliver_rtp(rtp(4));
    EXPECT_THAT(wire.sent, ElementsAre(rtp(1), ours.srtp(rtp(3), 3, 4)));
    EXPECT_THAT(got_rtp, ElementsAre(rtp(2)));
}

TEST_F(Srtp, EncryptsWithoutAuthenticationButNotTheReverse) {
    ASSERT_EQ(start(kSuite80, kKey, PJMEDIA_SRTP_NO_AUTHENTICATION), PJ_SUCCESS);
    pjmedia_transport_send_rtp(srtp, rtp(1));
    // The packet is encrypted but gets a tag of 0 bytes, so its length does not change.
    EXPECT_EQ(wire.sent.back(), ours.srtp(rtp(1), 1, 0));

    // Without a cipher there is no master key, and the library will not authenticate with none.
    const pjmedia_srtp_crypto keyed{kKey, kSuite80};
    const pjmedia_srtp_crypto keyless{{}, kSuite80, PJMEDIA_SRTP_NO_ENCRYPTION};
    EXPECT_EQ(pjmedia_transport_srtp_start(srtp, &keyed, &keyless), 259799 + 2);
    // The failed start also ended the session that was running before it.
    EXPECT_EQ(pjmedia_transport_send_rtp(srtp, rtp(2)), PJ_EINVALIDOP);
}

TEST_F(Srtp, TheLogNamesSuitesAndNothingOfTheKeys) {
    const test::CapturedLog log(5);
    ASSERT_EQ(start(kSuite32, kKey, PJMEDIA_SRTP_NO_AUTHENTICATION), PJ_SUCCESS);
    using testing::EndsWith;
    // Matches the whole list, so one extra line, such as one showing a key, would fail the test.
    EXPECT_THAT(log.lines(),
                ElementsAre(EndsWith("srtp_create (tx), status: 0"),
                            EndsWith("srtp_create (rx), status: 0"),
                            EndsWith("TX: AES_CM_128_HMAC_SHA1_32"), EndsWith("TX: disable auth"),
                            EndsWith("RX: AES_CM_128_HMAC_SHA1_32"), EndsWith("RX: disable auth")));
}

TEST_F(Srtp, ReportsItsStateAndTakesItsMemberDownWithIt) {
    ASSERT_EQ(start("aes_cm_128_hmac_sha1_32"), PJ_SUCCESS);
    pjmedia_transport_info info{.specific_info_cnt = 3};
    EXPECT_EQ(pjmedia_transport_get_info(srtp, &info), PJ_ENOTSUP) << "the member has none";
    // The first call filled slot 3, the last one, before it asked the member, so the second finds
    // no room.
    EXPECT_EQ(pjmedia_transport_get_info(srtp, &info), PJ_ETOOMANY);
    pjmedia_srtp_info own;
    std::memcpy(&own, info.spc_info[3].buffer, sizeof own);
    EXPECT_TRUE(own.active);
    // The suite was given in lower case, and is reported by its standard name.
    EXPECT_EQ(own.rx_policy.name, kSuite32);

    pjmedia_transport_detach(srtp, this);
    wire.deliver_rtp(theirs.srtp(rtp(1), 1, 4));
    EXPECT_THAT(got_rtp, IsEmpty());
    EXPECT_EQ(pjmedia_transport_media_stop(srtp), PJ_SUCCESS);
    EXPECT_EQ(pjmedia_transport_send_rtp(srtp, rtp(1)), PJ_EINVALIDOP);
    EXPECT_EQ(pjmedia_transport_close(std::exchange(srtp, nullptr)), PJ_SUCCESS);
    EXPECT_EQ(wire.calls, "detach stop destroy");

    // The library ends with the endpoint, and starts again with the next.
    TearDown();
    SetUp();
    EXPECT_EQ(start(), PJ_SUCCESS);
}

TEST_F(Srtp, ReportsSentFromTwoThreadsDoNotMix) {
    constexpr uint32_t kEach = 100;
    ASSERT_EQ(start(), PJ_SUCCESS);
    // The reports are identical, so only their indexes tell them apart. The Wire's list has no
    // lock: the transport must hold its own from encryption until the member has the packet, or
    // the indexes 1 to 200 would not arrive in order.
    const auto send = [this] {
        for (uint32_t i = 0; i < kEach; ++i) pjmedia_transport_send_rtcp(srtp, rtcp());
    };
    std::thread other(send);
    send();
    other.join();

    ASSERT_EQ(wire.sent.size(), 2 * kEach);
    for (uint32_t i = 0; i < 2 * kEach; ++i) ASSERT_EQ(wire.sent[i], ours.srtcp(rtcp(), i + 1));
}

}  // namespace
