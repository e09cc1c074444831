package com.talvoryn.test;

import static com.talvoryn.test.Await.eventually;
import static com.talvoryn.test.Device.AEC;
import static com.talvoryn.test.Device.AGC;
import static com.talvoryn.test.Device.JNI;
import static com.talvoryn.test.Device.NS;
import static com.talvoryn.test.Device.OPENSL;
import static com.talvoryn.test.Device.RATE;
import static com.talvoryn.test.Device.calls;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertLinesMatch;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.talvoryn.host.PhoneAudio;
import com.talvoryn.util.Log;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.locks.LockSupport;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/** Both back-end families on the stand-in phone, at SDK level 19. */
class BackEndsTest {
    private final CapturedLog log = new CapturedLog();
    private final ScratchFolder folder = new ScratchFolder();

    @BeforeEach
    void newPhone() {
        PhoneAudio.reset();
        PhoneAudio.offerEffects(AEC, AGC, NS);
    }

    @AfterEach
    void cleanUp() throws Exception {
        Device.destroy();
        log.close();
        folder.close();
    }

    private static void use(int engine) {
        Device.configure(engine, true, true, true);
    }

    private static void awaitCapture() {
        int before = Device.captured().length;
        eventually("more is captured", () -> Device.captured().length > before);
    }

    private List<String> complaints() {
        return log.lines().stream().filter(line -> line.matches("[ew] .*")).toList();
    }

    // OpenSL ES plays its two starting samples first. The Java calls may move less than they are
    // asked to.
    @ParameterizedTest
    @CsvSource({"2, 2, 320", "1, 0, 320", "1, 0, 77"})
    void everySampleGetsThroughAtThePaceOfRealTime(int engine, int leadingSilence, int mostPerCall)
            throws Exception {
        use(engine);
        PhoneAudio.force("AudioTrack.write", mostPerCall);
        PhoneAudio.force("AudioRecord.read", mostPerCall);
        Path speech = Build.speech("first", RATE);
        PhoneAudio.playIntoMicrophone(speech);
        PhoneAudio.recordSpeaker(folder.resolve("heard.wav"), RATE);
        long before = System.nanoTime();

        int count = RATE / 2;
        Device.run(() -> eventually("half a second has passed both ways", () -> {
            return Device.captured().length >= count && PhoneAudio.speakerSeconds() > 0.6;
        }));
        PhoneAudio.finishSpeaker();

        assertArrayEquals(Arrays.copyOf(Sound.read(speech).samples(), count),
                Arrays.copyOf(Device.captured(), count));
        short[] heard = Sound.read(folder.resolve("heard.wav")).samples();
        for (int i = 0; i < count; i++) {
            assertEquals(Math.max(0, i + 1 - leadingSilence), heard[i]);
        }
        for (long start :
                List.of(PhoneAudio.microphoneStartNanos(), PhoneAudio.speakerStartNanos())) {
            assertTrue(start > before && System.nanoTime() - start >= 500_000_000);
        }
        assertEquals(List.of(), complaints());
    }

    @Test
    void openSlEsIsSetUpForVoiceAndTakenDownInOrder() {
        use(OPENSL);
        Device.run(() -> {
            assertEquals(0, Device.stop());
            assertEquals(0, Device.start());
            awaitCapture();
        });
        assertLinesMatch(
                List.of("slCreateEngine", "Engine.CreateOutputMix",
                        "Engine.CreateAudioPlayer rate=16000 buffers=2",
                        "Player.SetConfiguration androidPlaybackStreamType=0",
                        "Engine.CreateAudioRecorder rate=16000 buffers=2",
                        "Recorder.SetConfiguration androidRecordingPreset=4", "Recorder.Clear",
                        "Recorder.SetRecordState running", "Player.SetPlayState running",
                        "Player.SetPlayState stopped", "Player.Clear",
                        "Recorder.SetRecordState stopped", ">> 6 >>", "Recorder.Destroy",
                        "Player.Destroy", "OutputMix.Destroy", "Engine.Destroy"),
                calls(".*(Create|Set|Clear|Destroy).*"));
    }

    @Test
    void effectsAreOnTheRecordersSessionForTheLengthOfARun() {
        use(JNI);
        int urgentBefore = android.os.Process.urgentAudioRequests.get();
        Device.run(() -> {});

        String session = calls("AudioRecord.new.*").get(0).replaceAll(".* ", " ");
        assertEquals(List.of(AEC + ".create" + session, AEC + ".setEnabled true",
                             AGC + ".create" + session, AGC + ".setEnabled true",
                             NS + ".create" + session, NS + ".setEnabled true",
                             "AudioRecord.startRecording", "AudioRecord.stop", AEC + ".release",
                             AGC + ".release", NS + ".release", "AudioRecord.release"),
                calls("(?!AudioTrack).*(create|setEnabled|Record.st|release).*"));
        assertEquals(List.of("AudioTrack.play", "AudioTrack.stop", "AudioTrack.release"),
                calls("AudioTrack.[psr].*"));
        assertEquals(urgentBefore + 2, android.os.Process.urgentAudioRequests.get());
        assertTrue(log.contains("audio_effect descriptor  field name: " + NS), log::toString);
        assertFalse(log.contains("field implementor"));
    }

    @ParameterizedTest
    @CsvSource({"1000, 1920", "4000, 4480", "4480, 4480", "-2, 1920"})
    void theTrackHoldsWholeBuffersAndAtLeastThree(int minimum, int bytes) {
        use(JNI);
        PhoneAudio.force("AudioTrack.getMinBufferSize", minimum);
        Device.run(() -> {});
        assertEquals(List.of("AudioTrack.new stream=0 rate=16000 bytes=" + bytes + " mode=1"),
                calls("AudioTrack.new.*"));
    }

    // "none" is a step that audio can do without.
    @ParameterizedTest
    @CsvSource(delimiter = '|', textBlock = """
        slCreateEngine                       | create | e creating opensl engine
        Engine.Realize                       | create | e realizing opensl engine
        Engine.GetInterface(engine)          | create | e retrieving opensl engine interface
        Engine.CreateOutputMix               | create | e creating output mix
        OutputMix.Realize                    | create | e realizing output mix
        Engine.CreateAudioPlayer             | create | e creating audio player
        Player.GetInterface(configuration)   | none   | w retrieving android configuration interface
        Player.SetConfiguration              | none   | w setting android stream type to voice
        Player.Realize                       | create | e realizing audio player
        Player.GetInterface(play)            | create | e retrieving play interface
        Player.GetInterface(queue)           | create | e retrieving buffer queue interface
        Player.GetInterface(volume)          | none   | w retrieving volume interface
        Player.RegisterCallback              | create | e registering player callback
        Engine.CreateAudioRecorder           | create | e creating recorder
        Recorder.SetConfiguration            | none   | w setting android recording preset
        Recorder.Realize                     | create | e realizing recorder
        Recorder.GetInterface(record)        | create | e retrieving record interface
        Recorder.GetInterface(queue)         | create | e retrieving buffer interface
        Recorder.RegisterCallback            | create | e registering recorder callback
        Recorder.Enqueue                     | create | e enqueuing buffer for recording
        Recorder.SetRecordState              | start  | e setting record state to recording
        Player.SetPlayState                  | start  | e starting player
        Player.Enqueue                       | start  | e enqueuing buffers at start of playback
        Player.Clear                         | stop   | e clearing buffer
        """)
    void anOpenSlEsFailureIsReportedAndLeavesNothing(String call, String failing, String line) {
        use(OPENSL);
        PhoneAudio.force(call, 4);

        assertEquals(failing.equals("create") ? -1 : 0, Device.create());
        if (!failing.equals("create")) {
            assertEquals(failing.equals("start") ? -1 : 0, Device.start());
            // One side that cannot start keeps neither the other from starting nor the stop away.
            assertEquals(2, calls(".*State running").size());
            assertEquals(call.matches(".*(State|Clear)") ? -1 : 0, Device.stop());
            assertEquals(2, calls(".*State stopped").size());
        }
        Device.destroy();
        assertTrue(complaints().get(0).startsWith(line + " failed with result: 4"), log::toString);
        assertEquals(call.equals("slCreateEngine") ? 0 : 1, calls("Engine.Destroy").size());

        PhoneAudio.unforce(call);
        Device.run(BackEndsTest::awaitCapture);
    }

    // No result means that the method throws, and the JNI checker sees what is done after that.
    @ParameterizedTest
    @CsvSource(delimiter = '|', textBlock = """
        AudioTrack.getMinBufferSize        |    | error retrieving minimum buffer size
        AudioTrack.new                     |    | unable to construct android.media.AudioTrack
        AudioTrack.play                    |    | unable to start playback
        AudioTrack.write                   | -3 | Error while writing to android.media.AudioTrack: -3
        AudioTrack.write                   |    | Error while writing to android.media.AudioTrack: -1
        AudioRecord.getMinBufferSize       |    | error retrieving minimum buffer size
        AudioRecord.getMinBufferSize       | -2 | unable to construct android.media.AudioRecord
        AudioRecord.getAudioSessionId      |    | error retrieving the audio session id
        AudioRecord.startRecording         |    | unable to start recording
        AudioRecord.read                   | -3 | error while reading from android.media.AudioRecord: -3
        AudioRecord.read                   |    | error while reading from android.media.AudioRecord: -1
        NoiseSuppressor.create             |  0 | unable to create android/media/audiofx/NoiseSuppressor instance
        NoiseSuppressor.create             |    | unable to create android/media/audiofx/NoiseSuppressor instance
        AcousticEchoCanceler.setEnabled    | -3 | unable to enable android/media/audiofx/AcousticEchoCanceler result code -3
        AcousticEchoCanceler.setEnabled    |    | unable to enable android/media/audiofx/AcousticEchoCanceler result code -1
        """)
    void aJavaFailureEndsTheRunAndTheNextStartsAfresh(String call, Integer result, String line) {
        use(JNI);
        boolean ofPlayback = call.startsWith("AudioTrack");
        PhoneAudio.force(call, result == null ? PhoneAudio.THROW : result);

        Device.run(() -> {
            eventually("the thread ends", () -> log.contains("ThreadMain exited"));
            assertEquals(0, Device.stop());
            assertTrue(ofPlayback || Device.captured().length == 0);
            assertEquals(log.contains("construct android.media.AudioRecord")
                            ? 0
                            : calls("AudioRecord.new.*").size(),
                    calls("AudioRecord.release").size());

            PhoneAudio.unforce(call);
            assertEquals(0, Device.start());
            awaitCapture();
        });
        String thread = ofPlayback ? "track" : "record";
        assertEquals(List.of("e " + line, "e error during audio " + thread + " jvm thread main"),
                complaints());
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', textBlock = """
        NoiseSuppressor.isAvailable   | error querying IsAvailable android/media/audiofx/NoiseSuppressor
        NoiseSuppressor.getEnabled    | builtin audio_effect NoiseSuppressor enabled = 0
        NoiseSuppressor.getDescriptor | audio_effect getDescriptor returns null
        NoiseSuppressor.release       | AudioRecord thread stopped
        AudioTrack.stop               | Unable to stop playback
        AudioRecord.stop              | unable to stop recording
        AudioRecord.release           | unable to release the recorder
        """)
    void anExceptionBesideTheSoundCostsNoSound(String call, String line) {
        use(JNI);
        PhoneAudio.force(call, PhoneAudio.THROW);
        Device.run(BackEndsTest::awaitCapture);
        assertTrue(log.contains(line), log::toString);
    }

    @Test
    void anExceptionThatACallbackLeavesCostsNoSound() {
        use(JNI);
        Device.run(() -> {
            Device.leaveExceptionsInCallbacks();
            for (int i = 0; i < 5; i++) {
                awaitCapture();
            }
        });
        assertEquals(List.of(), complaints());
    }

    // Each of these lines is followed by a JNI call, or by the thread's leaving the JVM.
    @Test
    void aLoggerThatThrowsCostsNoSound() throws Exception {
        use(JNI);
        Thread owner = Thread.currentThread();
        List<Throwable> uncaught = new CopyOnWriteArrayList<>();
        Log.setSink((level, message) -> {
            Thread thread = Thread.currentThread();
            if (thread != owner) {
                thread.setUncaughtExceptionHandler((ended, thrown) -> uncaught.add(thrown));
            }
            if (thread != owner || message.matches(".*(deciding|created audio|available =).*")) {
                throw new IllegalStateException(message);
            }
        });
        PhoneAudio.recordSpeaker(folder.resolve("heard.wav"), 16000);
        Device.run(() -> {
            awaitCapture();
            eventually("something is played", () -> PhoneAudio.speakerSeconds() > 0);
        });
        assertEquals(List.of(), uncaught);
    }

    @Test
    void aDeviceThatMovesNothingDoesNotKeepStopWaiting() {
        use(JNI);
        Device.run(() -> {
            awaitCapture();
            PhoneAudio.force("AudioTrack.write", 0);
            PhoneAudio.force("AudioRecord.read", 0);
            // Long enough for both threads to get there, on all but a very busy machine.
            LockSupport.parkNanos(200_000_000);
        });
        assertEquals(List.of(), complaints());
        assertEquals(2, calls("Audio.*stop").size());
    }

    @ParameterizedTest
    @ValueSource(ints = {JNI, OPENSL})
    void twoHundredStreamsLeaveNothingBehind(int engine) {
        use(engine);
        Device.run(BackEndsTest::awaitCapture);
        Resources before = Resources.count();
        for (int round = 0; round < 200; round++) {
            Device.run(() -> {});
        }
        before.awaitNoMore(2);
    }
}
