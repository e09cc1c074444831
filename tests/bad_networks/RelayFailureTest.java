package com.talvoryn.test;

import com.talvoryn.host.Relay;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.SocketAddress;
import java.net.SocketException;
import java.nio.ByteBuffer;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.LockSupport;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

class RelayFailureTest {
    private static final String NEAR = "127.0.0.1";
    private static final String FAR = "127.0.0.2";

    @RegisterExtension final Scene scene = new Scene();

    static boolean uses(Phone phone, String relay) {
        return phone.fieldStats().getOrDefault("callRelayServer", "").startsWith(relay + ":");
    }

    /** Connects the two without a direct path, and waits until both talk over the near relay. */
    static void callOverTheNearRelay(Scene scene, Relay far, String near, List<Phone> both)
            throws IOException {
        both.forEach(phone -> phone.voip("setP2PEnabled", 0));
        scene.connect(both.get(0), both.get(1));
        both.forEach(p -> p.await("has measured", () -> p.logged("Relay latency for relay idx 0")));
        far.setDelay(0);
        both.forEach(phone -> phone.await("is on the near relay", () -> uses(phone, near)));
        both.forEach(phone -> phone.awaitEvent("rtcpPacketReceived"));
    }

    /** Whatever took a dead relay's port, sending junk from it twice a second. */
    private static final class Squatter implements AutoCloseable {
        private final CompletableFuture<Void> sending;
        private volatile boolean stopped;

        Squatter(byte[] endpoint, List<SocketAddress> targets) {
            ByteBuffer relay = ByteBuffer.wrap(endpoint);
            byte[] ip = new byte[4];
            relay.get(ip);
            int port = Short.toUnsignedInt(relay.getShort());
            DatagramSocket socket = bindOnceFree(ip, port);
            sending = CompletableFuture.runAsync(() -> send(socket, targets));
        }

        private static DatagramSocket bindOnceFree(byte[] ip, int port) {
            DatagramSocket[] bound = new DatagramSocket[1];
            Await.eventually("the relay's port is free", () -> {
                try {
                    bound[0] = new DatagramSocket(
                            new InetSocketAddress(InetAddress.getByAddress(ip), port));
                    return true;
                } catch (SocketException e) {
                    return false;
                } catch (IOException e) {
                    throw new UncheckedIOException(e);
                }
            });
            return bound[0];
        }

        private void send(DatagramSocket socket, List<SocketAddress> targets) {
            try (socket) {
                for (int number = 0; !stopped; number++) {
                    // Looks like RTP and RTCP by turns; nobody has signed it.
                    byte[] junk = new byte[60];
                    junk[0] = (byte) 0x80;
                    junk[1] = (byte) (number % 2 == 0 ? 0x78 : 0xc8);
                    for (int i = 2; i < junk.length; i++) {
                        junk[i] = (byte) (number * 31 + i);
                    }
                    for (SocketAddress target : targets) {
                        socket.send(new DatagramPacket(junk, junk.length, target));
                    }
                    LockSupport.parkNanos(TimeUnit.MILLISECONDS.toNanos(500));
                }
            } catch (IOException e) {
                throw new UncheckedIOException(e);
            }
        }

        @Override
        public void close() {
            stopped = true;
            sending.join();
        }
    }

    /** With junk from the dead relay's port, too: anyone can send from an address. */
    @ParameterizedTest
    @ValueSource(booleans = {false, true})
    void aRelayThatDiesIsReplacedByAWorseOne(boolean itsPortSendsJunk) throws IOException {
        Relay far = scene.add(new Relay(List.of(), FAR));
        Relay near = scene.add(new Relay(List.of(), NEAR));
        // Only until it has been measured: by more than a busy machine can delay the near one.
        far.setDelay(2000);
        Phone alice = scene.phone("alice");
        Phone bob = scene.phone("bob");
        List<Phone> both = List.of(alice, bob);
        callOverTheNearRelay(scene, far, NEAR, both);

        near.close();
        List<SocketAddress> phones = both.stream().map(JunkFloodTest::mediaPort).toList();
        try (Squatter squatter = itsPortSendsJunk ? new Squatter(near.endpoint(), phones) : null) {
            both.forEach(phone -> phone.await("is on the far relay", () -> uses(phone, FAR)));
            scene.converse(alice, bob);
        }
    }
}
