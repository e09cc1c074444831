package com.talvoryn.host;

import java.io.IOException;
import java.nio.file.Path;
import java.util.List;
import java.util.OptionalInt;
import java.util.concurrent.locks.LockSupport;

/**
 * The microphone and the speaker of the stand-in phone, whichever back-end the library uses. Any
 * thread may call anything here.
 *
 * <pre>
 * PhoneAudio.playIntoMicrophone(Path.of("speech.wav"));
 * PhoneAudio.recordSpeaker(Path.of("heard.wav"), 16000);
 * ... place a call ...
 * PhoneAudio.finishSpeaker();
 * </pre>
 *
 * <p>Both run at the pace of real time, but lose nothing on a busy machine: a thread that comes
 * late catches up. Times are those of {@link System#nanoTime}, and compare across processes.
 *
 * <p>Calls are named as {@link #calls} lists them: "slCreateEngine", "Engine.CreateAudioRecorder",
 * "Player.Realize", "Recorder.GetInterface(record)", "Player.Enqueue", "AudioTrack.new",
 * "AudioRecord.read", "NoiseSuppressor.setEnabled" and so on.
 */
public final class PhoneAudio {
    /** The time of a first sample that has not come yet. */
    public static final long NOT_YET = Long.MIN_VALUE;

    /** As a forced result: the Java method throws. */
    public static final int THROW = Integer.MIN_VALUE;

    private static final long NOT_FORCED = Long.MIN_VALUE;

    static {
        System.loadLibrary("phone_audio");
    }

    private PhoneAudio() {}

    /** Back to a silent microphone, an unrecorded speaker, nothing forced and no calls noted. */
    public static native void reset();

    /** The microphone hears this 16-bit mono file from the next buffer on, and then silence. */
    public static void playIntoMicrophone(Path wav) throws IOException {
        setMicrophone(wav.toString(), false);
    }

    /** The same, but over and over. */
    public static void loopIntoMicrophone(Path wav) throws IOException {
        setMicrophone(wav.toString(), true);
    }

    /** When the file's first sample was spoken. Sample n follows n / rate later. */
    public static native long microphoneStartNanos();

    /** How much has been captured, counted from that first sample. */
    public static native double microphoneSeconds();

    /**
     * Keeps all that the speaker plays from now on, for {@link #finishSpeaker} to write as a 16-bit
     * mono file with a 44-byte header. The time between two runs of a player is silence in it.
     */
    public static void recordSpeaker(Path wav, int rate) throws IOException {
        setSpeaker(wav.toString(), rate);
    }

    public static native void finishSpeaker() throws IOException;

    /** When the recording's first sample was heard. Sample n follows n / rate later. */
    public static native long speakerStartNanos();

    /** How long the recording is so far. */
    public static native double speakerSeconds();

    /** The longest that a buffer came after its time. A real speaker would have had a gap. */
    public static native double speakerLatenessSeconds();

    /**
     * Gives the phone these effects, of "AcousticEchoCanceler", "AutomaticGainControl" and
     * "NoiseSuppressor". It has none at first, and they never change the sound.
     */
    public static void offerEffects(String... names) {
        for (String name : names) {
            force(name + ".isAvailable", 1);
        }
    }

    /**
     * Makes every further call of that name give this result. A Java method that returns an object
     * gives null; a read or a write moves at most that many samples.
     */
    public static native void force(String call, int result);

    public static native void unforce(String call);

    /** All calls so far but those made for each buffer, each as its name and what was asked for. */
    public static List<String> calls() {
        return callLines().lines().toList();
    }

    /** For the stand-ins: the forced result of a call, which throws if that is what was forced. */
    public static OptionalInt forced(String call) {
        long result = forcedResult(call);
        if (result == THROW) {
            throw new IllegalStateException(call + " was made to fail");
        }
        return result == NOT_FORCED ? OptionalInt.empty() : OptionalInt.of((int) result);
    }

    /** For the stand-ins: adds to {@link #calls}, and then does as {@link #forced}. */
    public static OptionalInt note(String call, String details) {
        addCall(call, details);
        return forced(call);
    }

    /** For the stand-ins: one unbroken run of a player or a recorder, from now on. */
    public static final class Run {
        private final long start = System.nanoTime();
        private final int rate;
        private long position;

        public Run(int rate) {
            this.rate = rate;
        }

        /** How many samples have been spoken or heard by now. */
        public long played() {
            return Math.min(position, (System.nanoTime() - start) * rate / 1_000_000_000L);
        }

        /** Waits until the samples have been spoken, and takes them. */
        public void read(short[] samples, int offset, int count) {
            awaitSample(position + count);
            capture(start, rate, position, samples, offset, count);
            position += count;
        }

        /** Waits until a buffer of that capacity has room for the samples, and plays them. */
        public void write(short[] samples, int offset, int count, int capacity) {
            awaitSample(position + count - capacity);
            play(start, rate, position, samples, offset, count);
            position += count;
        }

        private void awaitSample(long sample) {
            long due = start + sample * 1_000_000_000 / rate;
            while (due - System.nanoTime() > 0) {
                LockSupport.parkNanos(due - System.nanoTime());
            }
        }
    }

    private static native void setMicrophone(String wav, boolean repeat) throws IOException;

    private static native void setSpeaker(String wav, int rate) throws IOException;

    private static native String callLines();

    private static native long forcedResult(String call);

    private static native void addCall(String call, String details);

    private static native void capture(
            long runStart, int rate, long position, short[] samples, int offset, int count);

    private static native void play(
            long runStart, int rate, long position, short[] samples, int offset, int count);
}
