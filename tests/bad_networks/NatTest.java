package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.util.List;
import org.junit.jupiter.api.Test;

class NatTest extends OnTheInternet {
    @Test
    void phonesBehindPortPreservingNatsGoDirect() throws IOException {
        connect(Route.DIRECT);

        scene.relay().close();
        scene.converse(alice, bob);
        assertTrue(alice.voip("getStreamStatistics").contains("T: " + bobHost.publicAddress()));
        assertTrue(bob.voip("getStreamStatistics").contains("T: " + aliceHost.publicAddress()));
    }

    @Test
    void phonesBehindPortRandomisingNatsStayOnTheRelay() throws IOException {
        connect(Route.RELAYED);

        for (Phone phone : List.of(alice, bob)) {
            phone.awaitEvent("p2pNegotaitionFailed");
            assertFalse(phone.events().contains("p2pNegotiationSuccess"));
        }
        scene.converse(alice, bob);
        Route.RELAYED.await(alice, bob);
    }
}
