package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import android.os.Process;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

class ThreadsTest {
    @ParameterizedTest
    @ValueSource(strings = {"false", "true"})
    void aNativeThreadThatLogsIsAttachedAndDetachedOnce(String detachEarly) throws Exception {
        String output = Child.runJvm(List.of("-Dtalvoryn.sdk=7"), ThreadsTest.class, detachEarly)
                                .successfulOutput();
        assertEquals(List.of("I/TalvorynJni: EnsureThreadAttached: attached current thread to JVM",
                             "e error retrieving JNIEnv: -2", "d error retrieving JNIEnv",
                             "I/TalvorynJni: DetachThreadOnExit: detached current thread from JVM",
                             "SDK level 7"),
                output.lines().toList());
    }

    public static void main(String[] arguments) {
        Probe.logFromNativeThread(Boolean.parseBoolean(arguments[0]));
        System.err.println("SDK level " + Probe.sdkVersion());
    }

    @Test
    void aPriorityThatCannotBeSetIsLoggedAndNothingIsThrown() {
        try (CapturedLog log = new CapturedLog()) {
            assertTrue(Probe.setUrgentAudioPriority(Process.class));
            assertEquals(1, Process.urgentAudioRequests.get());

            Process.refuseRequests = true;
            assertFalse(Probe.setUrgentAudioPriority(Process.class));
            assertFalse(Probe.setUrgentAudioPriority(Object.class));
            assertEquals(
                    List.of("e unable to change thread priority to urgent audio priority: -19",
                            "e unable to get method id for android.os.Process setThreadPriority (I)V"),
                    log.lines());
        }
    }
}
