package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.talvoryn.Voip;
import com.talvoryn.example.Speech;
import java.io.IOException;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import java.util.stream.IntStream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;

/** What the app can do to a call that is running. */
class DuringACallTest {
    @RegisterExtension final Scene scene = new Scene();

    private Phone alice;
    private Phone bob;

    @BeforeEach
    void connect() throws IOException {
        alice = scene.phone("alice");
        bob = scene.phone("bob");
        scene.connect(alice, bob);
    }

    private static int peak(Path wav) {
        short[] samples = assertDoesNotThrow(() -> Sound.read(wav)).samples();
        return IntStream.range(0, samples.length)
                .map(i -> Math.abs(samples[i]))
                .max()
                .orElseThrow();
    }

    @Test
    void mutePauseAndTheSpeakerComeAndGo() {
        alice.voip("muteCall", true);
        alice.speak();
        bob.await("hears silence", () -> {
            bob.startListening();
            return peak(bob.heardFor(2)) < 100;
        });
        alice.voip("muteCall", false);

        alice.voip("setAudioStreamPause", 1);
        bob.voip("setPeerAudioStreamPause", 1);
        assertTrue(
                alice.voip("getCallInfo").contains("localAudioPaused=true peerAudioPaused=false"));
        assertTrue(bob.voip("getCallInfo").contains("localAudioPaused=false peerAudioPaused=true"));
        alice.voip("setAudioStreamPause", 2);
        bob.voip("setPeerAudioStreamPause", 0);

        alice.voip("setSpeakerOn", true);
        alice.voip("setSpeakerOn", false);
        // The device declines both routes: the app routes audio itself.
        assertEquals(List.of("1", "2"),
                alice.log()
                        .stream()
                        .filter(line -> line.contains("Setting audio output to: "))
                        .map(line -> line.substring(line.lastIndexOf(' ') + 1))
                        .toList());
        assertEquals(2,
                alice.log()
                        .stream()
                        .filter(l -> l.equals("e error setting speaker flag on call"))
                        .count());
        scene.converse(alice, bob);
    }

    private boolean recorded(Voip.DebugTapType tap, Phone speaker) {
        return Speech.secondsHeard(alice.recording(tap), speaker.voice) > 0;
    }

    @Test
    void aRecordingHoldsBothVoicesAndEndsWithTheCall() {
        alice.startRecording();
        scene.converse(alice, bob);
        assertEquals("true", alice.voip("stopCallRecording"));

        assertTrue(recorded(Voip.DebugTapType.RECEIVED_AND_DECODED, bob));
        assertFalse(recorded(Voip.DebugTapType.RECEIVED_AND_DECODED, alice));
        assertTrue(recorded(Voip.DebugTapType.CAPTURED_AND_POST_PROCESSED, alice));
        assertTrue(recorded(Voip.DebugTapType.RAW_CAPTURED, alice));

        // A stop from inside an event is refused, and the taps go on to the end of the call.
        alice.startRecording();
        alice.run(PhoneMain.class, "stopRecordingInTheNextCaptureEvent");
        alice.await("has tried to stop",
                () -> alice.events().stream().anyMatch(e -> e.contains(" stopped false ")));
        scene.hangUp(bob, alice);
        // Each last event still found its file.
        assertEquals(
                6, alice.events().stream().filter(e -> e.startsWith("callCaptureEnded")).count());
    }

    @Test
    void theCallOutlivesANetworkChangeAndItsStatisticsTellItsStory() {
        alice.voip("setNetworkMedium", Voip.NETWORK_WIFI);
        alice.voip("onNetworkChange");
        alice.awaitEvent("p2pTransportRestartSuccess");
        scene.converse(alice, bob);
        alice.await("has a round trip", () -> alice.stat("callMaxRtt") > 0);

        Map<String, String> stats = alice.fieldStats();
        Map.of("callSide", 1, "callResult", 1, "callNetwork", 2, "callTransitionCount", 1,
                   "callAecMode", 2, "callAgcMode", 1, "callRelayBindStatus", 2)
                .forEach((field, value) -> assertEquals(value + ".0", stats.get(field), field));
        assertTrue(stats.get("callRelayServer").startsWith("127.0.0.1:"), stats::toString);
        assertTrue(alice.stat("callTxAvgBitrate") > 1000 && alice.stat("callRxAvgBitrate") > 1000);
        assertEquals(2, bob.stat("callSide"));
        assertEquals(0, bob.stat("callTransitionCount"));
        assertTrue(alice.voip("getCallInfo")
                           .contains("activeSince=" + alice.voip("getCallActiveTime") + " "));
    }
}
