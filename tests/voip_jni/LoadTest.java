package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertTrue;

import com.talvoryn.Voip;
import com.talvoryn.example.Signaling;
import com.talvoryn.util.TalvorynLibLoader;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The bridge's set-up and clean-up, each in a JVM of its own. */
class LoadTest {
    @RegisterExtension final Scene scene = new Scene();

    @ParameterizedTest
    @CsvSource(delimiter = '|', textBlock = """
        com.talvoryn.Voip$DebugTapType | ''      | getCallFieldStats   | unable to find debug tap type class
        com.talvoryn.Voip$CallInfo     | ''      | getCurrentCallState | unable to find call info class
        com.talvoryn.Voip$CallState    | CALLING | getCallInfo         | unknown call state
        """)
    void aMethodThatNeedsWhatTheAppLeftOutThrows(
            String type, String member, String method, String error) throws Exception {
        String output =
                Child.runJvm(List.of(), LoadTest.class, type, member, method).successfulOutput();
        assertTrue(output.endsWith("java.lang.IllegalStateException: " + error + "\n"), output);
    }

    // There a thread's end detaches it too late, so the transport's worker detaches itself.
    @ParameterizedTest
    @CsvSource({"7, detaches", "8, none"})
    void onlyOnSdkLevel7DoesTheTransportsWorkerDetachItself(int level, String hook)
            throws Exception {
        String output = Child.runJvm(List.of("-Dtalvoryn.sdk=" + level), LoadTest.class, "hook")
                                .successfulOutput();
        assertTrue(output.endsWith("thread exit hook: " + hook + "\n"), output);
    }

    public static void main(String[] arguments) throws Exception {
        if (arguments[0].equals("hook")) {
            VoipProbe.setUp();
            System.err.println("thread exit hook: " + VoipProbe.threadExitHook());
            return;
        }
        Class<?> app = new Lacking(arguments[0], arguments[1]).loadClass(App.class.getName());
        app.getMethod("ask", String.class).invoke(null, arguments[2]);
    }

    /** Names no class that may be missing, not even as the type of a result. */
    public static final class App {
        private App() {}

        public static void ask(String method) {
            TalvorynLibLoader.load();
            Voip.nativeRegisterSignalingCallback(new Signaling(message -> {}));
            Voip.startCall("id", "bob");
            try {
                if (method.equals("getCallFieldStats")) {
                    Voip.getCallFieldStats();
                } else if (method.equals("getCallInfo")) {
                    Voip.getCallInfo();
                } else {
                    Voip.getCurrentCallState();
                }
            } catch (IllegalStateException e) {
                Voip.endCall();
                System.err.println(e);
            }
        }
    }

    /** Runs inside a phone. */
    public static final class Inside {
        private Inside() {}

        public static int threads() {
            return Resources.count().threads();
        }

        public static void unload() {
            VoipProbe.unloadTheRealLibrary();
        }
    }

    @Test
    void unloadingAfterACallLeavesNoThreadRunning() throws Exception {
        Phone alice = scene.phone("alice");
        Phone bob = scene.phone("bob");
        alice.run(Inside.class, "threads");
        int idle = Integer.parseInt(alice.run(Inside.class, "threads"));
        scene.connect(alice, bob);
        scene.hangUp(alice, bob);

        alice.run(Inside.class, "unload");
        // An idle library has one thread, which serves the sockets.
        alice.await("has no thread of the library",
                () -> Integer.parseInt(alice.run(Inside.class, "threads")) == idle - 1);
    }
}
