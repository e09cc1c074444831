package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.talvoryn.Voip;
import com.talvoryn.example.Message;
import java.io.IOException;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** Whole calls, from dialling to hanging up. */
class CallTest {
    private static final int DIRECT = 1;
    private static final int RELAYED = 2;

    @RegisterExtension final Scene scene = new Scene();

    private static List<String> states(Phone phone) {
        return phone.events()
                .stream()
                .filter(event -> event.startsWith("callStateChanged"))
                .map(event -> event.split(" ")[1])
                .toList();
    }

    /** Below SDK level 9 a phone uses the JNI engine, and from there on OpenSL ES. */
    @ParameterizedTest
    @CsvSource({"19, 8, true", "7, 19, false"})
    void twoPhonesHearEachOther(int aliceSdk, int bobSdk, boolean direct) throws IOException {
        Phone alice = scene.phone("alice", new Phone.Setup().onSdk(aliceSdk));
        Phone bob = scene.phone("bob", new Phone.Setup().onSdk(bobSdk));
        List<Phone> both = List.of(alice, bob);
        both.forEach(phone -> phone.voip("setP2PEnabled", direct ? 1 : 0));

        scene.connect(alice, bob);
        for (Phone phone : both) {
            int path = direct ? DIRECT : RELAYED;
            phone.await("is on its path", () -> phone.stat("callTransport") == path);
        }
        scene.relay().setSilent(direct);
        scene.converse(alice, bob);

        String kind = direct ? "peer" : "udp relay";
        String row = "( +\\d+\\.\\d\\d)( +\\d+){2}( +\\d+\\.\\d){2}";
        String path = "127.0.0.1:\\d+ \\(" + kind + "\\)";
        String text = alice.voip("getStreamStatistics");
        assertTrue(text.matches("KB +pkts +lost +jitter +kbps\\|Tx:" + row + "\\|Rx:" + row
                           + "\\|RTT delay:\t *\\d+\\.\\dms\\|T: " + path + "\\|F: " + path
                           + "(\\|..:..:.. [^|]+){8}"),
                text);

        scene.hangUp(bob, alice);
        assertEquals(List.of("RECEIVED_CALL", "ACCEPT_SENT", "ACTIVE", "NONE"), states(bob));
        // Bob's voice may overtake his answer.
        assertTrue(
                String.join(" ", states(alice)).matches("CALLING (ACCEPT_RECEIVED )?ACTIVE NONE"));
        assertTrue(alice.events().contains("callTerminateReceived"));
        assertEquals(aliceSdk < 9, alice.audio("calls").contains("AudioRecord.new"));
        assertEquals(bobSdk < 9, bob.audio("calls").contains("AudioTrack.new"));
        assertNoKeyWasLogged(both);
        for (Phone phone : both) {
            List<String> errors = phone.log().stream().filter(l -> l.startsWith("e ")).toList();
            assertEquals(List.of(), errors, "a good call logs no error");
        }
    }

    private void assertNoKeyWasLogged(List<Phone> phones) {
        List<Message> keyed =
                scene.messages.stream().filter(m -> m.text("srtpKey") != null).toList();
        assertEquals(3, keyed.size());
        for (Message message : keyed) {
            assertEquals(192, message.bytes("srtpKey").length);
            phones.forEach(p -> assertFalse(p.logged(message.text("srtpKey").substring(0, 12))));
        }
    }

    @Test
    void unlikePhonesFindWhatTheyShare() throws IOException {
        Phone alice = scene.phone("alice");
        Phone bob = scene.phone("bob");
        alice.run(PhoneMain.class, "recordOnlyAt", 44100);
        bob.voip("nativeUnregisterCryptoCallback");
        bob.voip("setAudioEnginePreference", Voip.AUDIO_ENGINE_JNI);
        bob.setOptions("audioRestrict.rate=8000");

        scene.connect(alice, bob);
        scene.converse(alice, bob);
        assertTrue(alice.logged("default_sampling_rate 44100"));
        assertTrue(bob.logged("default_sampling_rate 8000"));
        assertTrue(bob.audio("calls").contains("AudioRecord.new"));
    }

    @Test
    void aCallThatIsNotTakenSaysWhy() throws IOException {
        Phone alice = scene.phone("alice");
        Phone bob = scene.phone("bob");
        Phone carol = scene.phone("carol");

        scene.dial(alice, "nobody");
        alice.awaitEvent("callOfferNacked 404");
        assertEquals(7, alice.stat("callResult"));
        assertEquals(404, alice.stat("callServerNackErrorCode"));
        alice.voip("endCall");

        scene.ring(alice, bob);
        bob.voip("rejectCall");
        alice.awaitEvent("callRejectReceived ");
        assertEquals(2, alice.stat("callResult"));
        assertEquals(Voip.CallState.NONE, bob.state());
        alice.voip("endCall");

        scene.connect(carol, bob);
        scene.dial(alice, "bob");
        alice.awaitEvent("callRejectReceived busy");
        assertEquals(5, alice.stat("callResult"));
        alice.voip("endCall");
        alice.awaitState(Voip.CallState.NONE);
        scene.converse(carol, bob);
    }
}
