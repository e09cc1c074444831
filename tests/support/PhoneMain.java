package com.talvoryn.test;

import com.talvoryn.Voip;
import com.talvoryn.VoipEventCallback;
import com.talvoryn.example.DiffieHellman;
import com.talvoryn.example.Message;
import com.talvoryn.example.Signaling;
import com.talvoryn.protocol.VoipOptions;
import com.talvoryn.util.Log;
import com.talvoryn.util.TalvorynLibLoader;
import java.io.BufferedReader;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.lang.reflect.Method;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.Executors;
import java.util.concurrent.ScheduledExecutorService;
import java.util.concurrent.TimeUnit;

/**
 * The program inside a {@link Phone}. It prints its events and its log, and runs any static method
 * that it is asked to: those of the library, those of the host, and the few below.
 */
public final class PhoneMain {
    static final String EVENT = "event ";
    static final String LOG = "log ";
    static final String ANSWER = "answer ";
    /** The type of the messages that come from the test, and not from a peer. */
    static final String REQUEST = "request";

    private static VoipOptions options = new VoipOptions();
    private static volatile Voip.CallState state = Voip.CallState.NONE;
    private static volatile boolean stopInNextCaptureEvent;

    private PhoneMain() {}

    /** Simply returns at the end: no thread of the library may keep the JVM alive. */
    public static void main(String[] arguments) throws Exception {
        Log.setSink((level, text) -> System.out.println(LOG + level + " " + oneLine(text)));
        TalvorynLibLoader.load();
        Voip.nativeRegisterCryptoCallback(new DiffieHellman());
        Voip.nativeRegisterSignalingCallback(new Signaling(System.out::println));
        Voip.nativeRegisterEventCallback(Reflection.spy(VoipEventCallback.class, PhoneMain::hear));

        ScheduledExecutorService timer = Executors.newSingleThreadScheduledExecutor();
        timer.scheduleAtFixedRate(PhoneMain::supervise, 1, 1, TimeUnit.SECONDS);
        try {
            serve(new BufferedReader(new InputStreamReader(System.in)));
        } finally {
            timer.shutdownNow();
        }
        Voip.endCall();
    }

    private static void supervise() {
        if (state == Voip.CallState.ACTIVE) {
            Voip.checkStreamStatistics();
        }
    }

    private static void serve(BufferedReader input) throws Exception {
        for (String line; (line = input.readLine()) != null;) {
            Message message = Message.parse(line);
            if (!message.text("type").equals(REQUEST)) {
                Signaling.receive(message, options);
                continue;
            }
            List<String> arguments = new ArrayList<>();
            while (message.text("argument" + arguments.size()) != null) {
                arguments.add(message.text("argument" + arguments.size()));
            }
            Class<?> owner = Class.forName(message.text("class"));
            Object result = Reflection.call(owner, message.text("method"), arguments);
            System.out.println(ANSWER + oneLine(Reflection.describe(result)));
        }
    }

    private static String oneLine(String text) {
        return text.strip().replace('\n', '|');
    }

    private static Object hear(Method event, Object[] arguments) {
        String name = event.getName();
        if (name.equals("getByteBuffer")) {
            return new byte[(int) arguments[0]];
        }
        String detail = arguments.length == 0 ? "" : " " + arguments[0];
        if (name.equals("callStateChanged")) {
            state = ((Voip.CallInfo) arguments[1]).state;
            detail = " " + state;
        } else if (name.startsWith("callCapture")) {
            if (name.equals("callCaptureBufferFilled") && stopInNextCaptureEvent) {
                stopInNextCaptureEvent = false;
                detail += " stopped " + Voip.stopCallRecording();
            }
            detail += record(arguments);
        }
        System.out.println(EVENT + name + detail);
        return null;
    }

    /** Writes a piece of a recording and tells its size and time, or closes the file at its end. */
    private static String record(Object[] arguments) {
        long now = System.nanoTime();
        Voip.RecordingInfo[] infos = (Voip.RecordingInfo[]) arguments[arguments.length - 1];
        OutputStream file = Arrays.stream(infos)
                                    .filter(info -> info.tap == arguments[0])
                                    .findAny()
                                    .orElseThrow()
                                    .output;
        try {
            if (arguments[1] instanceof byte[] piece) {
                file.write(piece);
                return " " + arguments[2] + " " + now;
            }
            file.close();
            return "";
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    public static void setOptions(String settings) throws ReflectiveOperationException {
        options = Reflection.options(settings);
    }

    /** Records each tap into the folder, as a WAV file of the tap's name. */
    public static boolean startRecording(Path folder) throws IOException {
        List<Voip.RecordingInfo> infos = new ArrayList<>();
        for (Voip.DebugTapType tap : Voip.DebugTapType.values()) {
            if (tap != Voip.DebugTapType.OUTGOING_ENCODED) {
                Path wav = folder.resolve(tap + ".wav");
                infos.add(new Voip.RecordingInfo(tap, new FileOutputStream(wav.toFile())));
            }
        }
        return Voip.startCallRecording(infos.toArray(Voip.RecordingInfo[] ::new));
    }

    /** Makes the next piece of a recording stop the recording, from inside its event. */
    public static void stopRecordingInTheNextCaptureEvent() {
        stopInNextCaptureEvent = true;
    }

    public static void recordOnlyAt(int rate) {
        Voip.JNIUtils.setAvailableAudioSamplingRates(rate);
    }
}
