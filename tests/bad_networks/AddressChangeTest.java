package com.talvoryn.test;

import java.io.IOException;
import org.junit.jupiter.api.Test;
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

    @Test
    void aLongCallStaysDirectThroughManyMovesOfOnePhone() throws IOException {
        connect(Route.DIRECT);
        for (int moves = 0; moves < 12; moves++) {
            move(bob, bobHost, Route.DIRECT);
        }
    }

    private void move(Phone phone, Internet.Host host, Route route) throws IOException {
        long restarts = restarts(phone);
        host.moveBehind(route.nat);
        phone.voip("onNetworkChange");
        phone.await("has restarted", () -> restarts(phone) > restarts);

        scene.converse(alice, bob);
        route.await(alice, bob);
    }

    private static long restarts(Phone phone) {
        return phone.events().stream().filter("p2pTransportRestartSuccess" ::equals).count();
    }
}
