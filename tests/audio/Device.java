package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.talvoryn.host.PhoneAudio;
import java.util.List;

/** One stream of the call audio device, at 16 kHz. It plays 1, 2, 3 and so on. */
final class Device {
    static final int AUTOMATIC = 0;
    static final int JNI = 1;
    static final int OPENSL = 2;
    static final int RATE = 16000;

    static final String AEC = "AcousticEchoCanceler";
    static final String AGC = "AutomaticGainControl";
    static final String NS = "NoiseSuppressor";

    static {
        System.loadLibrary("audio_probe");
    }

    private Device() {}

    static native void configure(int preference, boolean aec, boolean agc, boolean ns);

    static native int create();

    static native int start();

    static native int stop();

    static native void destroy();

    static native short[] captured();

    /** Until the next {@link #create}. */
    static native void leaveExceptionsInCallbacks();

    /** One stream's whole life. What happens in between is the caller's. */
    static void run(Runnable whileRunning) {
        assertEquals(0, create());
        try {
            assertEquals(0, start());
            whileRunning.run();
            assertEquals(0, stop());
        } finally {
            destroy();
        }
    }

    /** The phone's calls that match the pattern. */
    static List<String> calls(String pattern) {
        return PhoneAudio.calls().stream().filter(call -> call.matches(pattern)).toList();
    }
}
