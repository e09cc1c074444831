package com.talvoryn.test;

import static java.nio.charset.StandardCharsets.US_ASCII;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** What becomes of the keys in a record that the bridge builds from the peer's message. */
class SignalingRecordTest {
    private static final byte[][] ENDPOINTS = {{127, 0, 0, 1, 0, 9}};
    private static final int[] PRIORITIES = {1};
    private static final byte[] P2P_KEY = "the peer's check".getBytes(US_ASCII);
    private static final byte[] SRTP_KEY = "the peer's SRTP master key+salt".getBytes(US_ASCII);
    private static final String WIPED_WITH_BOTH_KEYS = "464 bytes with both keys, zeroed";

    private final CapturedLog log = new CapturedLog();

    @BeforeAll
    static void setUp() {
        VoipProbe.setUp();
    }

    @AfterEach
    void stopLogging() {
        log.close();
    }

    @Test
    void isWipedWhenItHasBeenHandedOver() {
        VoipProbe.handleAccept("call", ENDPOINTS, PRIORITIES, P2P_KEY, SRTP_KEY, ENDPOINTS[0]);
        assertEquals(WIPED_WITH_BOTH_KEYS, VoipProbe.takeWipes());
        assertTrue(log.contains("tl_call_handle_incoming_signaling_msg="), log::toString);
    }

    @Test
    void isWipedWhenItsLastFieldCannotBeFilled() {
        VoipProbe.handleAccept("call", ENDPOINTS, PRIORITIES, P2P_KEY, SRTP_KEY, new byte[5]);
        assertEquals(WIPED_WITH_BOTH_KEYS, VoipProbe.takeWipes());
        assertTrue(log.contains("error during relay address construction for offer accept"),
                log::toString);
    }

    @Test
    void isWipedWhenItsFirstFieldThrows() {
        String tooLong = "c".repeat(32);
        assertThrows(IllegalArgumentException.class,
                ()
                        -> VoipProbe.handleAccept(
                                tooLong, ENDPOINTS, PRIORITIES, P2P_KEY, SRTP_KEY, null));
        assertEquals("464 bytes with no key, zeroed", VoipProbe.takeWipes());
    }
}
