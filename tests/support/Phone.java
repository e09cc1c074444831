package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.talvoryn.Voip;
import com.talvoryn.example.Message;
import com.talvoryn.example.PhoneProcess;
import com.talvoryn.example.Switchboard;
import com.talvoryn.host.PhoneAudio;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.Queue;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.locks.LockSupport;
import java.util.function.BooleanSupplier;
import java.util.stream.Collectors;

/**
 * A phone that a test steers: {@link PhoneMain} in a JVM of its own, under the JNI checker. A
 * {@link Scene} makes and ends it. One thread steers it.
 */
public final class Phone implements AutoCloseable {
    /** How a phone's process is started. */
    public static final class Setup {
        private List<String> prefix = List.of();
        private String hostAddress = "127.0.0.1";
        private Path jvm = Build.JVM;
        /** With one compiler thread, the JVM's own threads do not come and go. */
        private final List<String> jvmOptions =
                new ArrayList<>(List.of("-Xcheck:jni", "-XX:CICompilerCount=1"));

        /** The command to start it under, such as "ip netns exec left". */
        public Setup under(List<String> command) {
            prefix = command;
            return this;
        }

        /** A dotted address; or, only in a network namespace, "auto" to ask the routing table. */
        public Setup at(String address) {
            hostAddress = address;
            return this;
        }

        /** The launcher of another build, whose library the phone then loads. */
        public Setup launchedBy(Path launcher) {
            jvm = launcher;
            return this;
        }

        public Setup onSdk(int level) {
            jvmOptions.add("-Dtalvoryn.sdk=" + level);
            return this;
        }

        private List<String> launcher() {
            List<String> command = new ArrayList<>(prefix);
            command.addAll(List.of("env", "TALVORYN_HOST_ADDRESS=" + hostAddress, jvm.toString()));
            command.addAll(jvmOptions);
            return command;
        }
    }

    public final String name;
    /** What this phone says when it speaks. */
    public final Path voice;

    private final Path folder;
    private final Path heard;
    private final Queue<String> output = new ConcurrentLinkedQueue<>();
    private final Queue<String> answers = new ConcurrentLinkedQueue<>();
    private final PhoneProcess process;

    Phone(String name, Path voice, Setup setup, Switchboard switchboard, Path scratch)
            throws IOException {
        this.name = name;
        this.voice = voice;
        folder = Files.createDirectory(scratch.resolve(name));
        heard = folder.resolve("heard.wav");
        process = new PhoneProcess(
                name, switchboard, setup.launcher(), PhoneMain.class, List.of(), this::take);
    }

    private void take(String line) {
        if (line.startsWith(PhoneMain.ANSWER)) {
            answers.add(line.substring(PhoneMain.ANSWER.length()));
        } else {
            output.add(line);
        }
    }

    // Steering.

    /**
     * Runs a public static method in the phone, after the messages that it has been sent so far.
     *
     * @return the result as {@link Reflection#describe} gives it, with "|" for a line break
     */
    public String run(Class<?> owner, String method, Object... arguments) {
        Message request = new Message(PhoneMain.REQUEST, null, null);
        request.with("class", owner.getName()).with("method", method);
        for (int i = 0; i < arguments.length; i++) {
            request.with("argument" + i, arguments[i].toString());
        }
        process.send(request.toString());
        await("answers " + method, () -> !answers.isEmpty());
        return answers.remove();
    }

    public String voip(String method, Object... arguments) {
        return run(Voip.class, method, arguments);
    }

    public String audio(String method, Object... arguments) {
        return run(PhoneAudio.class, method, arguments);
    }

    /** Sets options for the calls from now on, as "aec.algorithm=speex encode.complexity=5". */
    public void setOptions(String settings) {
        run(PhoneMain.class, "setOptions", settings);
    }

    // Watching.

    /** Waits for a condition, but not for a phone that has died. */
    public void await(String what, BooleanSupplier condition) {
        Await.eventually(name + " " + what, () -> {
            boolean wasAlive = process.isAlive();
            boolean holds = condition.getAsBoolean();
            assertTrue(holds || wasAlive, () -> name + " died:\n" + transcript());
            return holds;
        });
    }

    public Voip.CallState state() {
        return Voip.CallState.valueOf(voip("getCurrentCallState"));
    }

    public void awaitState(Voip.CallState state) {
        await("is in the state " + state, () -> state() == state);
    }

    /** Each event so far as its method's name and its first argument, or else the new state. */
    public List<String> events() {
        return linesAfter(PhoneMain.EVENT);
    }

    public void awaitEvent(String event) {
        await("hears " + event, () -> events().contains(event));
    }

    /** The library's log, each line as its level's letter, a blank and the message. */
    public List<String> log() {
        return linesAfter(PhoneMain.LOG);
    }

    public boolean logged(String text) {
        return log().stream().anyMatch(line -> line.contains(text));
    }

    /** The fields of the running call's {@code Events.Call} that are set. */
    public Map<String, String> fieldStats() {
        return Arrays.stream(voip("getCallFieldStats").split(" "))
                .map(field -> field.split("="))
                .collect(Collectors.toMap(parts -> parts[0], parts -> parts[1]));
    }

    /** One of their numbers; NaN when it is not set. */
    public double stat(String field) {
        return Double.parseDouble(fieldStats().getOrDefault(field, "NaN"));
    }

    /** Says its piece from the beginning, over and over. */
    public void speak() {
        audio("loopIntoMicrophone", voice);
    }

    public void startListening() {
        audio("recordSpeaker", heard, 16000);
    }

    /**
     * Waits until the speaker has played that long since {@link #startListening}.
     *
     * @return the WAV file of it, which the next one replaces
     */
    public Path heardFor(double seconds) {
        await("has listened", () -> {
            double left = seconds - Double.parseDouble(audio("speakerSeconds"));
            LockSupport.parkNanos((long) (left * 1e9));
            return left <= 0;
        });
        audio("finishSpeaker");
        return heard;
    }

    /** Starts all the taps of an active call. */
    public void startRecording() {
        assertEquals("true", run(PhoneMain.class, "startRecording", folder));
    }

    public Path recording(Voip.DebugTapType tap) {
        return folder.resolve(tap + ".wav");
    }

    String transcript() {
        return String.join("\n", output);
    }

    private List<String> linesAfter(String prefix) {
        return output.stream()
                .filter(line -> line.startsWith(prefix))
                .map(line -> line.substring(prefix.length()))
                .toList();
    }

    /** Fails if the phone crashed, a callback threw or the JNI checker complained. */
    @Override
    public void close() throws IOException {
        try {
            process.close();
        } catch (IOException e) {
            throw new IOException(name + ":\n" + transcript(), e);
        }
        assertFalse(Child.JNI_COMPLAINT.matcher(transcript()).find(), this::transcript);
        assertEquals(List.of(), log().stream().filter(l -> l.startsWith("e exception")).toList());
    }
}
