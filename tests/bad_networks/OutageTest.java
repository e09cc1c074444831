package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

class OutageTest extends OnTheInternet {
    private static final long OUTAGE_NANOS = TimeUnit.SECONDS.toNanos(10);

    private static final int TONE_HZ = 480;
    /** Two beeps of 200 ms and their pauses take 3.6 s, so any stretch this long has 400 ms. */
    private static final double TONE_PERIOD_SECONDS = 3.6;
    private static final double LEAST_TONE_SECONDS = 0.25;

    @ParameterizedTest
    @EnumSource
    void aToneFillsTheGapAndSpeechReturns(Route route) throws Exception {
        connect(route);
        List<Phone> both = List.of(alice, bob);
        // Not rxTrafficStarted: a callee is not told of traffic that comes before its audio is up.
        both.forEach(phone -> phone.awaitEvent("rtcpPacketReceived"));

        internet.cut();
        long end = System.nanoTime() + OUTAGE_NANOS;
        both.forEach(phone -> awaitTraffic(phone, "rxTrafficStopped"));
        assertEquals(List.of(true, true), whoHearsTheTone(both));
        TimeUnit.NANOSECONDS.sleep(end - System.nanoTime());
        internet.mend();

        both.forEach(phone -> awaitTraffic(phone, "rxTrafficStarted"));
        assertEquals(List.of(false, false), whoHearsTheTone(both));
        scene.converse(alice, bob);
    }

    /** Waits until that is the last that the phone has been told about its traffic. */
    private static void awaitTraffic(Phone phone, String event) {
        phone.await("hears " + event, () -> {
            List<String> told =
                    phone.events().stream().filter(e -> e.startsWith("rxTraffic")).toList();
            return !told.isEmpty() && told.get(told.size() - 1).equals(event);
        });
    }

    private static List<Boolean> whoHearsTheTone(List<Phone> phones) {
        phones.forEach(Phone::startListening);
        return phones.stream()
                .map(p -> toneSeconds(p.heardFor(TONE_PERIOD_SECONDS)) >= LEAST_TONE_SECONDS)
                .toList();
    }

    /** The time in which nearly all of the sound's power is at the tone's frequency. */
    private static double toneSeconds(Path wav) {
        Sound sound = assertDoesNotThrow(() -> Sound.read(wav));
        int width = sound.rate() / 100;
        int toneSamples = 0;
        for (int start = 0; start + width <= sound.samples().length; start += width) {
            double real = 0, imaginary = 0, energy = 0;
            for (int i = start; i < start + width; i++) {
                double sample = sound.samples()[i];
                double phase = 2 * Math.PI * TONE_HZ * i / sound.rate();
                real += sample * Math.cos(phase);
                imaginary += sample * Math.sin(phase);
                energy += sample * sample;
            }
            if (2 * (real * real + imaginary * imaginary) / width > 0.9 * energy) {
                toneSamples += width;
            }
        }
        return (double) toneSamples / sound.rate();
    }
}
