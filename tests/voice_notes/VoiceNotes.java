package com.talvoryn.test;

import static com.talvoryn.test.Await.eventually;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.talvoryn.host.PhoneAudio;
import com.talvoryn.util.OpusPlayer;
import com.talvoryn.util.OpusRecorder;
import com.talvoryn.util.TalvorynLibLoader;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.locks.LockSupport;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;

/** Voice notes as an app uses them. Each subclass runs all of this on one SDK level. */
abstract class VoiceNotes {
    private static final Path SPEECH = Build.speech("first", 48000);
    /** Of the identification and the comment header, each on a page of its own. */
    private static final long HEADER_PAGES_SIZE = (27 + 1 + 19) + (27 + 1 + 24);

    private final CapturedLog log = new CapturedLog();
    private final ScratchFolder folder = new ScratchFolder();
    private Path note;
    private OpusRecorder recorder;
    private OpusPlayer player;

    /** What the phone is asked for by a recorder and then a player. */
    abstract List<String> expectedSetUp();

    @BeforeEach
    void newPhone() {
        TalvorynLibLoader.load();
        PhoneAudio.reset();
        note = folder.resolve("note.opus");
        recorder = new OpusRecorder(note.toString());
        player = new OpusPlayer(note.toString());
    }

    @AfterEach
    void cleanUp() throws Exception {
        recorder.freeNative();
        player.freeNative();
        log.close();
        folder.close();
    }

    /** Makes the note from the start of the speech, with another program's encoder. */
    private void encodeSpeech(double seconds, int channels) throws Exception {
        String wav = folder.resolve("spoken.wav").toString();
        Child.run("sox", SPEECH.toString(), "-c", "" + channels, wav, "trim", "0", "" + seconds)
                .successfulOutput();
        Child.run("opusenc", wav, note.toString()).successfulOutput();
    }

    /** The same over a quiet tone, so that not even its pauses decode to silence. */
    private void encodeSpeechOverATone(double seconds) throws Exception {
        String spoken = folder.resolve("spoken.wav").toString();
        String tone = folder.resolve("tone.wav").toString();
        String mixed = folder.resolve("mixed.wav").toString();
        Child.run("sox", SPEECH.toString(), spoken, "trim", "0", "" + seconds).successfulOutput();
        Child.run("sox", "-n", "-r", "48000", "-c", "1", "-b", "16", tone, "synth", "" + seconds,
                     "sine", "330", "vol", "0.03")
                .successfulOutput();
        Child.run("sox", "-m", spoken, tone, mixed).successfulOutput();
        Child.run("opusenc", mixed, note.toString()).successfulOutput();
    }

    private Sound hear(Executable action) throws Throwable {
        Path heard = folder.resolve("heard.wav");
        PhoneAudio.recordSpeaker(heard, 48000);
        action.execute();
        PhoneAudio.finishSpeaker();
        return Sound.read(heard);
    }

    private void playToTheEnd() throws IOException {
        assertTrue(player.start());
        eventually("the note is over", () -> !player.isPlaying());
        assertEquals(0, player.getCurrentPosition());
    }

    /** What is heard is longer by the silence that starts each run and pads its last buffer. */
    private static void assertSpeech(double from, double to, Sound heard) throws IOException {
        assertEquals(to - from, heard.seconds(), 0.025);
        double likeness = heard.likenessTo(Sound.read(SPEECH).between(from, to), 0);
        assertTrue(likeness > 0.95, "likeness " + likeness);
    }

    /** A recorder stopped before its first frame has no note, and says so. */
    private static void stopRecording(OpusRecorder recorder, Path note) throws IOException {
        try {
            recorder.stop();
        } catch (IOException beforeTheFirstFrame) {
            assertEquals("failed to stop the audio encoder", beforeTheFirstFrame.getMessage());
            assertEquals(HEADER_PAGES_SIZE, Files.size(note));
        }
    }

    private static void assertFails(String what, Executable command) {
        assertEquals("failed to " + what, assertThrows(IOException.class, command).getMessage());
    }

    @Test
    void recordedSpeechIsAFileThatOtherProgramsAndOurPlayerRead() throws Throwable {
        PhoneAudio.playIntoMicrophone(SPEECH);
        assertTrue(recorder.prepare() && recorder.start());
        eventually("more than a page is spoken", () -> PhoneAudio.microphoneSeconds() > 3);
        assertTrue(recorder.stop());

        String info = Child.run("opusinfo", note.toString()).successfulOutput();
        assertFalse(info.toLowerCase().contains("warning"), info);
        Path decoded = folder.resolve("decoded.wav");
        Child.run("opusdec", note.toString(), decoded.toString()).successfulOutput();
        Sound sound = Sound.read(decoded);
        assertEquals(16000, sound.rate());
        assertTrue(sound.seconds() > 2.95 && sound.seconds() <= PhoneAudio.microphoneSeconds());
        assertSpeech(0, sound.seconds(), sound);

        assertTrue(player.prepare());
        assertSpeech(0, player.getLength() / 1000.0, hear(this::playToTheEnd));
        assertEquals(expectedSetUp(),
                PhoneAudio.calls()
                        .stream()
                        .filter(call -> call.contains("="))
                        .map(call -> call.replaceAll(" session=.*", ""))
                        .toList());
    }

    @Test
    void pauseResumeSeekAndStopLandWhereTheyShould() throws Throwable {
        encodeSpeech(14, 1);
        assertTrue(player.prepare());
        assertEquals(14000, player.getLength());

        assertTrue(player.seek(3000));
        assertEquals(3000, player.getCurrentPosition());
        Sound before = hear(() -> {
            assertTrue(player.start());
            eventually("a second has played", () -> player.getCurrentPosition() > 4000);
            assertTrue(player.pause());
        });
        double paused = player.getCurrentPosition() / 1000.0;
        assertSpeech(3, 3.9, before.between(0, 0.9));
        assertEquals(0, hear(() -> Thread.sleep(100)).seconds());
        assertFalse(player.isPlaying());
        assertFails("pause the audio decoder", player::pause);
        assertFails("stop the audio decoder", player::stop);
        assertEquals(paused, player.getCurrentPosition() / 1000.0);

        Sound after = hear(() -> {
            assertTrue(player.resume());
            assertFails("resume the audio decoder", player::resume);
            eventually("a second has played", () -> PhoneAudio.speakerSeconds() > 1);
            assertTrue(player.seek(500));
            assertTrue(player.stop());
        });
        assertSpeech(paused, paused + 1, after.between(0, 1));
        assertEquals(0, player.getCurrentPosition());
        assertTrue(log.contains("w trying to seek while playing... this may not end well"));

        assertTrue(player.seek(13000));
        assertSpeech(13, 14, hear(this::playToTheEnd));
        assertEquals(1, log.lines().stream().filter(line -> line.contains("reached eof")).count());
    }

    /** The note as another program decodes it, but for the silence that the player adds. */
    private short[] decodedElsewhere() throws Exception {
        Path decoded = folder.resolve("decoded.wav");
        Child.run("opusdec", "--quiet", "--no-dither", "--rate", "48000", note.toString(),
                     decoded.toString())
                .successfulOutput();
        return withoutSilence(Sound.read(decoded));
    }

    /** Every sample but those that are 0: these start, pad and separate the runs of the player. */
    private static short[] withoutSilence(Sound sound) {
        short[] samples = sound.samples();
        int kept = 0;
        for (short sample : samples) {
            if (sample != 0) {
                samples[kept++] = sample;
            }
        }
        return Arrays.copyOf(samples, kept);
    }

    /**
     * Where the two differ, or -1. The emulated phone decodes with another build of the codec,
     * which may round a sample a step or two otherwise, and so take a sample for 0 that the other
     * does not.
     */
    private static int firstDifference(short[] expected, short[] played) {
        int tolerance = Build.IS_EMULATED ? 2 : 0;
        int e = 0;
        int p = 0;
        while (e < expected.length && p < played.length) {
            if (Math.abs(expected[e] - played[p]) <= tolerance) {
                e++;
                p++;
            } else if (Math.abs(expected[e]) <= tolerance) {
                e++;
            } else if (Math.abs(played[p]) <= tolerance) {
                p++;
            } else {
                return e;
            }
        }
        for (; e < expected.length; e++) {
            if (Math.abs(expected[e]) > tolerance) {
                return e;
            }
        }
        for (; p < played.length; p++) {
            if (Math.abs(played[p]) > tolerance) {
                return expected.length;
            }
        }
        return -1;
    }

    /** Of either engine: the player has stopped playing at the phone, after the end of a run. */
    private static long runsEnded() {
        return PhoneAudio.calls()
                .stream()
                .filter(call -> call.matches("Player.SetPlayState stopped|AudioTrack.release"))
                .count();
    }

    @Test
    void aNoteIsHeardWholeThroughPausesAndToItsLastSample() throws Throwable {
        encodeSpeechOverATone(15);
        assertTrue(player.prepare());
        Sound heard = hear(() -> {
            assertTrue(player.start());
            for (int pause = 1; pause <= 3; pause++) {
                int at = pause * 3500 + pause * 7; // somewhere inside a buffer
                eventually(
                        "the note reaches " + at + " ms", () -> player.getCurrentPosition() > at);
                assertTrue(player.pause());
                int paused = player.getCurrentPosition();
                assertTrue(player.resume());
                eventually("the note goes on", () -> player.getCurrentPosition() > paused);
            }
            eventually("the note is over", () -> !player.isPlaying());
            eventually("its end has been heard", () -> runsEnded() == 4);
        });
        assertEquals(-1, firstDifference(decodedElsewhere(), withoutSilence(heard)),
                "the first sample that differs");
        assertEquals(List.of(), log.errors());
    }

    @Test
    void aSeekOutsideTheFileFailsAndMovesNothing() throws Exception {
        encodeSpeech(2, 1);
        assertFails("seek the audio decoder", () -> player.seek(0));
        assertTrue(player.prepare() && player.seek(1500));
        // Multiplied by 48 in 32 bits, the last three would land inside the file.
        for (int target : new int[] {2100, -1, 89_478_486, -89_478_485, Integer.MIN_VALUE}) {
            assertFails("seek the audio decoder", () -> player.seek(target));
            assertEquals(1500, player.getCurrentPosition());
        }
    }

    @Test
    void aBadFileIsRefusedOrPlaysAsFarAsItGoes() throws Throwable {
        assertFails("initialize the audio decoder", player::prepare);
        encodeSpeech(1, 2);
        assertFails("initialize the audio decoder", player::prepare);
        assertTrue(log.contains("e audio decoder only supports monaural"));
        assertEquals(0, hear(this::playToTheEnd).seconds(), 0.001);

        encodeSpeech(2, 1);
        byte[] whole = Files.readAllBytes(note);
        byte[] random = new byte[100_000];
        new Random(1).nextBytes(random);
        for (byte[] content : List.of(new byte[0], random, Arrays.copyOf(whole, 60))) {
            Files.write(note, content);
            assertFails("initialize the audio decoder", player::prepare);
            assertFails("start the audio decoder", player::start);
            assertEquals(0, player.getLength());
        }

        Files.write(note, Arrays.copyOf(whole, whole.length * 3 / 4));
        assertTrue(player.prepare());
        assertSpeech(0, 0.9935, hear(this::playToTheEnd));
    }

    @Test
    void aRecorderThatCannotWriteFailsAndLeavesNothingOpen() throws Exception {
        assertFails("start the audio encoder", recorder::start);
        assertTrue(log.contains("e error creating opus encoder (-1)"), log::toString);
        Resources before = Resources.count();

        for (String path : List.of(folder.resolve("missing") + "/\uD83C\uDFA4.opus", "/dev/full")) {
            recorder.allocateNative(path);
            for (int attempt = 0; attempt < 5; attempt++) {
                assertTrue(recorder.prepare());
                assertFails("start the audio encoder", recorder::start);
            }
            assertFails("stop the audio encoder", recorder::stop);
        }
        assertTrue(log.contains("missing/\uD83C\uDFA4.opus) for writing (errno=2)"), log::toString);
        assertTrue(log.contains("e error writing first page header to file"), log::toString);
        recorder.freeNative();
        // Ten failed starts on two files: a leak of either shows as two or more.
        before.awaitNoMore(1);
    }

    @Test
    void aNoteThatTheMicrophoneCutOffIsFinishedButNoSuccess() throws Exception {
        PhoneAudio.loopIntoMicrophone(SPEECH);
        assertTrue(recorder.prepare() && recorder.start());
        eventually("something is spoken", () -> PhoneAudio.microphoneSeconds() > 0.2);
        PhoneAudio.force("AudioRecord.read", -3);
        PhoneAudio.force("Recorder.Enqueue", 4);
        // On OpenSL ES, until both buffers have dropped out of the queue.
        eventually("the microphone fails", () -> log.errors().size() >= 2);
        PhoneAudio.unforce("AudioRecord.read");
        PhoneAudio.unforce("Recorder.Enqueue");
        assertFails("stop the audio encoder", recorder::stop);
        assertTrue(player.prepare() && player.getLength() > 100);

        // The same recorder makes whole notes again.
        for (int note = 2; note <= 3; note++) {
            double before = PhoneAudio.microphoneSeconds();
            assertTrue(recorder.start());
            // The microphone counts time, and so its first buffer also counts the time between.
            eventually("the note begins", () -> PhoneAudio.microphoneSeconds() > before);
            double begun = PhoneAudio.microphoneSeconds();
            eventually("more than a page is spoken",
                    () -> PhoneAudio.microphoneSeconds() > begun + 1.5);
            assertTrue(recorder.stop());
            String info = Child.run("opusinfo", this.note.toString()).successfulOutput();
            assertFalse(info.toLowerCase().contains("warning"), info);
            assertTrue(player.prepare());
            assertTrue(player.getLength() > 1400, "note " + note + ": " + player.getLength());
        }
    }

    @Test
    void misuseIsANullPointerException() {
        assertMissing("filename is required", () -> new OpusPlayer(null));
        assertMissing("filename is required", () -> new OpusRecorder(null));

        player.freeNative();
        recorder.freeNative();
        assertEquals(0, player.getCurrentPosition());
        assertMissing("missing audio_decoder", player::prepare, player::start, player::stop,
                player::pause, player::resume,
                () -> player.seek(-1), player::getLength, player::isPlaying);
        assertMissing("missing audio_encoder", recorder::prepare, recorder::start, recorder::stop);
    }

    private static void assertMissing(String text, Executable... methods) {
        for (Executable method : methods) {
            assertEquals(text, assertThrows(NullPointerException.class, method).getMessage());
        }
    }

    // The note is so short that the player's own stop comes at about the time of each command.
    @Test
    void twoHundredRoundsOfRacesLeaveNothingBehind() throws Throwable {
        encodeSpeech(0.01, 1);
        String recorded = folder.resolve("recorded.opus").toString();
        List<Executable> commands = List.of(player::pause, player::stop,
                () -> player.seek(0), player::start, player::prepare, player::freeNative);
        player.prepare();
        playToTheEnd();
        player.freeNative();
        Resources before = Resources.count();

        for (int round = 0; round < 200; round++) {
            recorder.allocateNative(recorded);
            player.allocateNative(note.toString());
            assertTrue(recorder.prepare() && recorder.start());
            assertTrue(player.prepare() && player.start());
            LockSupport.parkNanos(round * 5_000);
            try {
                commands.get(round % commands.size()).execute();
            } catch (IOException lostTheRace) {
                assertTrue(lostTheRace.getMessage().matches("failed to (pause|stop|start) .*"));
            }
            if (round % 2 == 0) {
                stopRecording(recorder, Path.of(recorded));
            }
        }
        recorder.freeNative();
        player.freeNative();
        before.awaitNoMore();
    }
}
