package com.talvoryn.test;

import java.io.IOException;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

class AddressChangeTest extends OnTheInternet {
    @ParameterizedTest
    @EnumSource
    void theCallResumesAfterEitherPhoneHasMoved(Route route) throws IOException {
        connect(route);

        move(alice, aliceHost, route);
        move(bob, bobHost, route);
    }

    private void move(Phone phone, Internet.Host host, Route route) throws IOException {
        host.moveBehind(route.nat);
        phone.voip("onNetworkChange");
        phone.awaitEvent("p2pTransportRestartSuccess");

        scene.converse(alice, bob);
        route.await(alice, bob);
    }
}
