package com.talvoryn.test;

import com.talvoryn.host.Relay;
import java.io.IOException;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;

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

    @Test
    void aRelayThatDiesIsReplacedByAWorseOne() throws IOException {
        Relay far = scene.add(new Relay(List.of(), FAR));
        Relay near = scene.add(new Relay(List.of(), NEAR));
        // Only until it has been measured: by more than a busy machine can delay the near one.
        far.setDelay(2000);
        Phone alice = scene.phone("alice");
        Phone bob = scene.phone("bob");
        List<Phone> both = List.of(alice, bob);
        callOverTheNearRelay(scene, far, NEAR, both);

        near.close();
        both.forEach(phone -> phone.await("is on the far relay", () -> uses(phone, FAR)));
        scene.converse(alice, bob);
    }
}
