package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;

/** The options of a call, from the Java object to what they steer. */
class OptionsTest {
    @RegisterExtension final Scene scene = new Scene();

    private Phone alice;
    private Phone bob;

    @BeforeEach
    void switchOn() throws IOException {
        alice = scene.phone("alice");
        bob = scene.phone("bob");
    }

    /** From the "Tx:" row of the statistics: the payload bytes over the packets. */
    private static double bytesInAPacket(Phone phone) {
        String[] row = phone.voip("getStreamStatistics").split("\\|")[1].split(" +");
        return Double.parseDouble(row[1]) * 1024 / Double.parseDouble(row[2]);
    }

    @Test
    void theyReachTheCodec() {
        String fixed = "encode.enableConstantBitrate=true rateControl.disableRateControl=true ";
        alice.setOptions(fixed + "encode.targetBitrate=12000 abTest.name=thin");
        bob.setOptions(fixed + "encode.targetBitrate=28000");
        scene.connect(alice, bob);
        scene.converse(alice, bob);

        assertEquals(12000 / 8 / 50, bytesInAPacket(alice), 3);
        assertEquals(28000 / 8 / 50, bytesInAPacket(bob), 3);
        assertEquals("thin", alice.fieldStats().get("callTestBucket"));
    }

    @Test
    void theyReachTheEchoCanceller() {
        alice.setOptions("aec.algorithm=speex aec.length=128");
        bob.audio("force", "AcousticEchoCanceler.isAvailable", 1);
        bob.setOptions("aec.builtinEnabled=true noiseSuppression.mode=2");
        scene.connect(alice, bob);
        scene.converse(alice, bob);

        assertTrue(alice.logged("Speex AEC created"));
        assertTrue(alice.logged("tail length=128 ms"));
        assertEquals(2, alice.stat("callAecMode"));

        assertTrue(bob.audio("calls").contains("AcousticEchoCanceler.setEnabled"));
        assertFalse(bob.logged("Using WebRTC AEC"));
        assertTrue(bob.logged("Using WebRTC noise suppression"));
        assertEquals(3, bob.stat("callAecMode"));
    }
}
