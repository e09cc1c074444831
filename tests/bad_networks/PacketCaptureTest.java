package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.talvoryn.example.Message;
import java.nio.ByteBuffer;
import java.security.GeneralSecurityException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.HexFormat;
import java.util.List;
import java.util.Set;
import java.util.stream.IntStream;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;

/** What an eavesdropper sees of a whole call, judged by someone who knows its keys. */
class PacketCaptureTest extends OnTheInternet {
    /** Opus configurations with frames of 20 ms (RFC 6716, table 2). */
    private static final Set<Integer> OPUS_20_MS = Set.of(1, 5, 9, 13, 15, 19, 23, 27, 31);
    private static final int OPUS_STEREO = 4;
    /** The top bit of the index word, which comes before a tag of 10 bytes. */
    private static final int SRTCP_ENCRYPTED_FLAG_FROM_END = 14;
    private static final long START_OF_A_CHECK = 0x0001_0018_2112A442L;

    private List<Wiretap.Packet> packets;
    private final Set<Long> runsOnTheWire = new HashSet<>();

    @Test
    void withAgreedKeysOnADirectPath() throws Exception {
        startPhonesBehind(Route.DIRECT.nat);
        bob.run(SharedSecret.class, "watch");
        captureCall(Route.DIRECT);

        byte[] secret = HexFormat.of().parseHex(bob.run(SharedSecret.class, "inHex"));
        assertNotOnTheWire("the shared secret", secret);
        assertSealed(aliceHost, Arrays.copyOfRange(secret, 132, 162));
        assertSealed(bobHost, Arrays.copyOfRange(secret, 162, 192));
    }

    @Test
    void withSignaledKeysThroughTheRelay() throws Exception {
        startPhonesBehind(Route.RELAYED.nat);
        alice.voip("nativeUnregisterCryptoCallback");
        captureCall(Route.RELAYED);

        assertSealed(aliceHost, signaled("offer").bytes("srtpKey"));
        assertSealed(bobHost, signaled("accept").bytes("srtpKey"));
    }

    private void captureCall(Route route) throws Exception {
        try (Wiretap tap = internet.tap()) {
            scene.connect(alice, bob);
            route.await(alice, bob);
            scene.converse(alice, bob);
            List.of(alice, bob).forEach(phone -> phone.awaitEvent("rtcpPacketReceived"));
            scene.hangUp(alice, bob);
            packets = tap.packets();
        }
        packets.forEach(packet -> runs(packet.bytes()).forEach(runsOnTheWire::add));

        assertTrue(runsOnTheWire.contains(START_OF_A_CHECK), "The search finds nothing at all");
        assertNotOnTheWire("the caller's check key", signaled("offer").bytes("p2pKey"));
        assertNotOnTheWire("the callee's check key", signaled("accept").bytes("p2pKey"));
    }

    private Message signaled(String type) {
        return scene.messages.stream().filter(m -> m.text("type").equals(type)).findAny().get();
    }

    private void assertSealed(Internet.Host sender, byte[] key) throws GeneralSecurityException {
        Srtp srtp = new Srtp(key);
        srtp.secrets().forEach(secret -> assertNotOnTheWire("an SRTP key", secret));

        List<byte[]> seen = new ArrayList<>();
        List<byte[]> opened = new ArrayList<>();
        int reports = 0;
        for (byte[] datagram : mediaFrom(sender)) {
            if (isRtcp(datagram)) {
                assertTrue(datagram[datagram.length - SRTCP_ENCRYPTED_FLAG_FROM_END] < 0,
                        "A report is in the clear");
                reports++;
            } else {
                seen.add(Arrays.copyOfRange(datagram, Srtp.RTP_HEADER_SIZE, datagram.length));
                opened.add(srtp.open(datagram));
            }
        }
        assertTrue(reports > 0 && opened.size() >= 20, "Too little was captured");

        // One in seven random payloads begins like Opus.
        assertTrue(seen.stream().filter(PacketCaptureTest::beginsLikeOpus).count()
                        < 0.75 * seen.size(),
                "Audio is on the wire");
        assertTrue(opened.stream().allMatch(PacketCaptureTest::beginsLikeOpus),
                "What the key opens is not audio");
        opened.forEach(audio -> assertNotOnTheWire("audio", audio));
    }

    /** All but checks and binds, whose first byte is below 64. */
    private List<byte[]> mediaFrom(Internet.Host sender) {
        return packets.stream()
                .filter(packet -> packet.isUdp() && packet.source().equals(sender.publicAddress()))
                .map(Wiretap.Packet::datagram)
                .filter(datagram -> Byte.toUnsignedInt(datagram[0]) >= 64)
                .toList();
    }

    private static boolean isRtcp(byte[] datagram) {
        int type = Byte.toUnsignedInt(datagram[1]);
        return type >= 200 && type <= 209;
    }

    private static boolean beginsLikeOpus(byte[] payload) {
        return OPUS_20_MS.contains(Byte.toUnsignedInt(payload[0]) >> 3)
                && (payload[0] & OPUS_STEREO) == 0;
    }

    /** Not even eight bytes of it, other than padding. */
    private void assertNotOnTheWire(String what, byte[] secret) {
        assertFalse(runs(secret)
                            .filter(run -> Long.bitCount(run) > 16)
                            .anyMatch(runsOnTheWire::contains),
                what + " is on the wire");
    }

    /** Every eight bytes in a row. */
    private static Stream<Long> runs(byte[] bytes) {
        return IntStream.rangeClosed(0, bytes.length - Long.BYTES)
                .mapToObj(ByteBuffer.wrap(bytes)::getLong);
    }
}
