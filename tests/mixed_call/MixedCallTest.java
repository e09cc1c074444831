package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

import java.io.IOException;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;

/** The two processors differ in word size and in the sign of a char; the wire must not. */
class MixedCallTest {
    /** The ARM build lies inside the release build's folder. */
    private static final Path NATIVE_JVM = Build.FOLDER.resolveSibling("jvm");

    @RegisterExtension final Scene scene = new Scene();

    @Test
    void anArmPhoneAndOneOfThisMachineHearEachOther() throws IOException {
        Phone alice = scene.phone("alice");
        Phone bob = scene.phone("bob", new Phone.Setup().launchedBy(NATIVE_JVM));
        assertEquals("arm", alice.run(System.class, "getProperty", "os.arch"));
        assertNotEquals("arm", bob.run(System.class, "getProperty", "os.arch"));

        scene.connect(alice, bob);
        scene.converse(alice, bob);
        for (Phone phone : List.of(alice, bob)) {
            phone.awaitEvent("relayCreateSuccess");
            phone.awaitEvent("p2pNegotiationSuccess");
            phone.await("has a round trip from RTCP", () -> phone.stat("callMaxRtt") > 0);
        }
        scene.hangUp(bob, alice);
    }
}
