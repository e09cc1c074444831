package com.talvoryn.test;

import com.talvoryn.Voip.DebugTapType;
import com.talvoryn.example.Speech;
import java.io.IOException;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.locks.LockSupport;

/**
 * How long a word takes from one phone's microphone to the other's speaker, on loopback.
 *
 * <p>The speech is found again in the speaker's recording and in three taps on the way. The two
 * ends count in the audio's own time; a tap's time is when its buffers were handed over.
 */
public final class MouthToEarBench {
    private static final double BUDGET_MS = 150;
    private static final double FRAME_MS = 20;
    /** The buffers remember the hiccups of a call's start for about half a minute. */
    private static final int SETTLING_SECONDS = 35;
    private static final int SPEECH_SECONDS = 12;
    private static final int PIECE_MS = 2000;
    private static final int LONGEST_DELAY_MS = 1000;

    private MouthToEarBench() {}

    /** A sound's level for each millisecond, and the time of the first. */
    private record Trace(double[] level, double startMs) {
        static Trace of(Path wav, double startMs) throws IOException {
            Sound sound = Sound.read(wav);
            int width = sound.rate() / 1000;
            double[] level = new double[sound.samples().length / width];
            for (int i = 0; i < level.length * width; i++) {
                level[i / width] += Math.abs(sound.samples()[i]);
            }
            return new Trace(level, startMs);
        }

        /** The median over the pieces of the speech, of which one not found counts as endless. */
        double delayAfter(Trace spoken) {
            double[] delays = new double[SPEECH_SECONDS * 1000 / PIECE_MS - 1];
            Arrays.setAll(delays, piece -> delayAfter(spoken, piece * PIECE_MS));
            Arrays.sort(delays);
            return delays[delays.length / 2];
        }

        private double delayAfter(Trace spoken, int from) {
            double[] piece = Arrays.copyOfRange(spoken.level, from, from + PIECE_MS);
            double spokenAt = spoken.startMs + from;
            int first = Math.max(0, (int) (spokenAt - startMs - FRAME_MS));
            int best = first;
            for (int at = first; at < first + LONGEST_DELAY_MS; at++) {
                if (Speech.correlation(piece, level, at) > Speech.correlation(piece, level, best)) {
                    best = at;
                }
            }
            boolean found = Speech.correlation(piece, level, best) > 0.5;
            return found ? startMs + best - spokenAt : Double.POSITIVE_INFINITY;
        }
    }

    public static void main(String[] arguments) throws IOException {
        AtomicLong longestStall = watchForStalls();
        // The rate control begins every call with long packets, whatever it is told.
        measure("one frame in a packet", "rateControl.disableRateControl=true", true);
        Bench.report("  longest stall of this machine meanwhile, against a frame",
                longestStall.get() / 1e6, FRAME_MS, "ms", 0);
        measure("default options", "", false);
    }

    /** Whatever holds up every thread, the call's buffers rightly answer with more delay. */
    private static AtomicLong watchForStalls() {
        AtomicLong longest = new AtomicLong();
        Thread watcher = new Thread(() -> {
            while (true) {
                long due = System.nanoTime() + 1_000_000;
                LockSupport.parkNanos(1_000_000);
                longest.accumulateAndGet(System.nanoTime() - due, Math::max);
            }
        });
        watcher.setDaemon(true);
        watcher.start();
        return longest;
    }

    private static void measure(String title, String options, boolean hasTarget)
            throws IOException {
        try (Scene scene = new Scene()) {
            Phone alice = scene.phone("alice");
            Phone bob = scene.phone("bob");
            alice.setOptions(options);
            bob.setOptions(options);
            scene.connect(alice, bob);
            alice.speak();
            bob.startListening();
            bob.heardFor(SETTLING_SECONDS);

            alice.startRecording();
            bob.startRecording();
            bob.startListening();
            alice.speak();
            Path heard = bob.heardFor(SPEECH_SECONDS);
            Trace mouth = Trace.of(alice.voice, milliseconds(alice.audio("microphoneStartNanos")));
            Trace ear = Trace.of(heard, milliseconds(bob.audio("speakerStartNanos")));
            double total = ear.delayAfter(mouth);
            Bench.report("Mouth to ear, " + title, total, BUDGET_MS, "ms", hasTarget ? 1 : 0);
            if (!hasTarget) {
                return;
            }

            double captured = tap(alice, DebugTapType.RAW_CAPTURED).delayAfter(mouth);
            double mixed = tap(alice, DebugTapType.CAPTURED_AND_POST_PROCESSED).delayAfter(mouth);
            double decoded = tap(bob, DebugTapType.RECEIVED_AND_DECODED).delayAfter(mouth);
            stage("filling the microphone's buffer", captured, total);
            stage("echo canceller, and the wait for the bridge", mixed - captured, total);
            stage("codec, loopback and jitter buffer", decoded - mixed, total);
            stage("the speaker's buffers", total - decoded, total);
        }
    }

    private static void stage(String name, double delay, double total) {
        Bench.report("  of which " + name, delay, total, "ms", 0);
    }

    private static double milliseconds(String nanoseconds) {
        return Long.parseLong(nanoseconds) / 1e6;
    }

    /** A buffer is never handed over early, so the earliest start that they imply is the truest. */
    private static Trace tap(Phone phone, DebugTapType tap) throws IOException {
        double bytesPerMs = Sound.read(phone.recording(tap)).rate() * Short.BYTES / 1000.0;
        double startMs = Double.MAX_VALUE;
        long bytes = 0;
        for (String event : phone.events()) {
            String[] words = event.split(" ");
            boolean isAudio = event.startsWith("callCaptureBufferFilled " + tap)
                    && Integer.parseInt(words[2]) > FRAME_MS * bytesPerMs;
            if (isAudio) {
                bytes += Integer.parseInt(words[2]);
                startMs = Math.min(startMs, milliseconds(words[3]) - bytes / bytesPerMs);
            }
        }
        // Whole frames pass a tap at once, so their samples are late by half of one on average.
        return Trace.of(phone.recording(tap), startMs + FRAME_MS / 2);
    }
}
