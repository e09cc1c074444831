package com.talvoryn.test;

import java.io.IOException;
import org.junit.jupiter.api.extension.RegisterExtension;

/** For tests in which Alice calls Bob across an {@link Internet}. */
abstract class OnTheInternet {
    @RegisterExtension final Internet internet = new Internet();
    @RegisterExtension final Scene scene = new Scene();

    Internet.Host aliceHost;
    Internet.Host bobHost;
    Phone alice;
    Phone bob;

    /** Puts each phone behind a NAT of its own. */
    void startPhonesBehind(Internet.Nat nat) throws IOException {
        scene.add(internet.relay());
        aliceHost = internet.hostBehind(nat);
        bobHost = internet.hostBehind(nat);
        alice = scene.phone("alice", aliceHost.setup());
        bob = scene.phone("bob", bobHost.setup());
    }

    void connect(Route route) throws IOException {
        startPhonesBehind(route.nat);
        scene.connect(alice, bob);
        route.await(alice, bob);
    }
}
