package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.talvoryn.Voip.CallState;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.SocketAddress;
import java.nio.ByteBuffer;
import java.util.HexFormat;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.LockSupport;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;

class JunkFloodTest {
    /** A stranger who sends each port some 2000 datagrams a second, forty times a call's own. */
    private static final class Flood implements AutoCloseable {
        private static final int MOST_BURSTS = 30_000;
        private static final int BURST_SIZE = 20;
        private static final long PAUSE_NANOS = TimeUnit.MILLISECONDS.toNanos(10);

        /** How a datagram begins, before random bytes fill it up to its size. */
        private record Disguise(String header, int leastSize, int mostSize) {}

        private static final Disguise[] DISGUISES = {
                new Disguise("", 0, 24),
                new Disguise("", 0, 1500),
                new Disguise("8078", 12, 200), // RTP
                new Disguise("80c8", 8, 200), // a sender report
                new Disguise("81cb", 8, 40), // a goodbye
                new Disguise("80d0", 8, 40), // a bandwidth estimate
                new Disguise("010300182112a442", 44, 44), // a relay's answer
                new Disguise("000100182112a442%s00080014".formatted("00".repeat(12)), 44, 44),
        };

        private final Random random = new Random(1);
        private final CompletableFuture<Void> sending;
        private volatile boolean stopped;

        Flood(List<SocketAddress> targets) {
            sending = CompletableFuture.runAsync(() -> send(targets));
        }

        private void send(List<SocketAddress> targets) {
            try (DatagramSocket socket = new DatagramSocket(0, InetAddress.getLoopbackAddress())) {
                for (int burst = 0; burst < MOST_BURSTS && !stopped; burst++) {
                    for (int i = 0; i < BURST_SIZE; i++) {
                        byte[] junk = junk();
                        for (SocketAddress target : targets) {
                            socket.send(new DatagramPacket(junk, junk.length, target));
                        }
                    }
                    LockSupport.parkNanos(PAUSE_NANOS);
                }
            } catch (IOException e) {
                throw new UncheckedIOException(e);
            }
        }

        private byte[] junk() {
            Disguise disguise = DISGUISES[random.nextInt(DISGUISES.length)];
            byte[] junk = new byte[random.nextInt(disguise.leastSize, disguise.mostSize + 1)];
            random.nextBytes(junk);
            return ByteBuffer.wrap(junk).put(HexFormat.of().parseHex(disguise.header)).array();
        }

        @Override
        public void close() {
            boolean lasted = !sending.isDone();
            stopped = true;
            sending.join();
            assertTrue(lasted, "The flood ended before the test");
        }
    }

    private static final Pattern HOST_CANDIDATE =
            Pattern.compile("Local candidate addr: 127.0.0.1:(\\d+)");

    @RegisterExtension final Scene scene = new Scene();

    /** From the log, as a phone that rings has told nobody yet. */
    static SocketAddress mediaPort(Phone phone) {
        Matcher line = HOST_CANDIDATE.matcher(phone.transcript());
        assertTrue(line.find());
        return new InetSocketAddress(
                InetAddress.getLoopbackAddress(), Integer.parseInt(line.group(1)));
    }

    /** Each kind of junk is logged the first time, and then once in 500. */
    private static boolean hasHadJunk(Phone phone) {
        return phone.logged("bytes_read: 0,");
    }

    @Test
    void junkNeitherAnswersACallNorBreaksItsAudio() throws IOException {
        Phone alice = scene.phone("alice");
        Phone bob = scene.phone("bob");
        List<Phone> both = List.of(alice, bob);
        scene.ring(alice, bob);
        // With a relay and Bob's key, Alice takes the first traffic from him for his answer.
        alice.awaitEvent("relayCreateSuccess");
        assertTrue(scene.messages.stream().anyMatch(m -> m.text("type").equals("preaccept")));

        try (Flood flood = new Flood(both.stream().map(JunkFloodTest::mediaPort).toList())) {
            both.forEach(phone -> phone.await("is flooded", () -> hasHadJunk(phone)));
            assertEquals(CallState.CALLING, alice.state());
            assertEquals(CallState.RECEIVED_CALL, bob.state());
            both.forEach(phone -> assertFalse(phone.events().contains("rxTrafficStarted")));

            bob.voip("acceptCall");
            both.forEach(phone -> phone.awaitState(CallState.ACTIVE));
            Route.DIRECT.await(alice, bob);
            scene.converse(alice, bob);
        }
    }
}
