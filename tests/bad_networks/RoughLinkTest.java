package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.talvoryn.Voip.CallState;
import java.io.IOException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.function.Predicate;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;

class RoughLinkTest {
    /**
     * With headers. A good link gets about 35 kbit/s. A fifth is lost before the narrow place, so
     * this much just fits through it.
     */
    private static final int FITTING_BITS_PER_SECOND = 28_000;

    /** A good link gives 0.85, this one 0.4 to 0.65, another voice 0.15, silence 0. */
    private static final double ENOUGH_OF_THE_SPEECH = 0.3;
    private static final double WHOLE_SPEECH_SECONDS = 15;

    /** What one phone sent during a stretch of the call, and what the other heard. */
    private record Direction(Phone speaker, double bitsPerSecond, Path heard) {}

    @RegisterExtension final Scene scene = new Scene();

    private Phone alice;
    private Phone bob;

    @Test
    void speechGetsThroughAndTheRateAdapts() throws IOException {
        alice = scene.phone("alice");
        bob = scene.phone("bob");
        List<Phone> both = List.of(alice, bob);
        both.forEach(phone -> phone.voip("setP2PEnabled", 0));
        scene.connect(alice, bob);
        both.forEach(Phone::speak);
        awaitEachWay("the rate rises", 3, way -> way.bitsPerSecond > FITTING_BITS_PER_SECOND);

        scene.relay().setLoss(20);
        scene.relay().setDelay(150);
        scene.relay().setJitter(60);
        scene.relay().setLimit(24_000);
        awaitEachWay("the rate falls and speech gets through", WHOLE_SPEECH_SECONDS, way -> {
            double share = Syllables.shareHeard(way.heard, way.speaker.voice);
            System.out.printf("%s sent %.0f bit/s, and %.0f %% of the speech was heard%n",
                    way.speaker.name, way.bitsPerSecond, 100 * share);
            return way.bitsPerSecond < FITTING_BITS_PER_SECOND && share > ENOUGH_OF_THE_SPEECH;
        });

        for (Phone phone : both) {
            assertEquals(CallState.ACTIVE, phone.state());
            assertFalse(phone.events().stream().anyMatch(event -> event.endsWith("Timeout")));
            assertTrue(phone.stat("callRxPktLossPct") > 0, "The link was not rough");
        }
    }

    /** Watches stretch after stretch, until the condition has held in each direction. */
    private void awaitEachWay(String what, double seconds, Predicate<Direction> condition) {
        List<Phone> waiting = new ArrayList<>(List.of(alice, bob));
        Await.eventually(what, () -> {
            for (Direction way : watch(seconds)) {
                if (waiting.contains(way.speaker) && condition.test(way)) {
                    waiting.remove(way.speaker);
                }
            }
            return waiting.isEmpty();
        });
    }

    private List<Direction> watch(double seconds) {
        double aliceBytes = -alice.stat("txBytes");
        double bobBytes = -bob.stat("txBytes");
        long start = System.nanoTime();
        List.of(alice, bob).forEach(Phone::startListening);
        Path byAlice = alice.heardFor(seconds);
        Path byBob = bob.heardFor(seconds);
        aliceBytes += alice.stat("txBytes");
        bobBytes += bob.stat("txBytes");

        double elapsed = (System.nanoTime() - start) / 1e9;
        return List.of(new Direction(alice, 8 * aliceBytes / elapsed, byBob),
                new Direction(bob, 8 * bobBytes / elapsed, byAlice));
    }
}
