package com.talvoryn.test;

import com.talvoryn.host.Relay;
import java.io.IOException;
import java.util.List;
import org.junit.jupiter.api.Test;

class RelayCutOffTest extends OnTheInternet {
    private static final String NEAR = "10.0.0.1";
    private static final String FAR = "10.0.0.3";

    @Test
    void aRelayThatTheCalleeCannotReachIsReplaced() throws IOException {
        Relay far = scene.add(internet.relay(3));
        scene.add(internet.relay());
        // Only until it has been measured: by more than a busy machine can delay the near one.
        far.setDelay(2000);
        aliceHost = internet.hostBehind(Internet.Nat.PORT_PRESERVING);
        bobHost = internet.hostBehind(Internet.Nat.PORT_PRESERVING);
        alice = scene.phone("alice", aliceHost.setup());
        bob = scene.phone("bob", bobHost.setup());
        List<Phone> both = List.of(alice, bob);
        RelayFailureTest.callOverTheNearRelay(scene, far, NEAR, both);

        // Every packet that Bob sends there fails at once, and he hears nothing from it.
        bobHost.cutOff(NEAR);
        both.forEach(phone
                -> phone.await("is on the far relay", () -> RelayFailureTest.uses(phone, FAR)));
        scene.converse(alice, bob);
    }
}
