package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class CrashGuardTest {
    private static Error crash(int kind, int depth) {
        return assertThrows(Error.class, () -> Probe.guardedFault(kind, depth));
    }

    // ARM has no division that traps: its C runtime raises the signal instead. There the C
    // library's raising functions have no unwind tables, and the trace ends in them.
    @ParameterizedTest
    @CsvSource(delimiter = ';', textBlock = """
        1; false; signal 11 \\(Address not mapped to object\\) at address \\S+ \\[at \\S+probe.so:0x\\w+ \\(\\w+fault\\w+\\+0x\\w+\\)]
        2; true;  signal 6 \\(Process abort signal\\) \\[at \\S+libc.so.6:0x.*]
        3; true;  signal 8 \\((Integer divide by zero|Floating-point)\\) \\[at .*]
        5; false; signal 4 \\(Illegal (opcode|operand)\\) at address \\S+ \\[at \\S+probe.so:0x\\w+.*]
        6; false; signal 7 \\(Nonexistent physical address\\) \\[at \\S+probe.so:0x\\w+ \\(\\w+fault\\w+\\+0x\\w+\\)]
        7; true;  signal 5 \\(Trap\\) \\[at \\S+libc.so.6:0x.*]
        """)
    void aFaultBecomesAnErrorWithNativeFrames(int kind, boolean raisedByLibc, String report) {
        Error error = crash(kind, 2);

        assertTrue(error.getMessage().matches(report), error.getMessage());
        assertEquals(error.getMessage(), error.getCause().getMessage());
        List<StackTraceElement> frames = Arrays.asList(error.getCause().getStackTrace());
        String frame = Build.IS_EMULATED && raisedByLibc
                ? ".*\\.libc_so_6\\.0x\\w+\\(.*"
                : ".*\\.lib\\.libruntime_probe_so\\.0x\\w+\\(probe::fault\\(int, int\\):0x\\w+:0\\)";
        assertTrue(frames.stream().anyMatch(f -> f.toString().matches(frame)), frames.toString());
    }

    // An app may call a guarded method from a callback that a guarded method made.
    @Test
    void guardsNestAndAFaultReturnsToTheInnermost() {
        String before = Probe.signalState();
        assertEquals(1042, Probe.faultsAroundAnInnerGuard(Probe.NULL_DEREFERENCE, Probe.NONE));
        Error error = assertThrows(Error.class,
                () -> Probe.faultsAroundAnInnerGuard(Probe.NONE, Probe.NULL_DEREFERENCE));
        assertTrue(error.getMessage().startsWith("signal 11 "), error.getMessage());
        error = assertThrows(
                Error.class, () -> Probe.faultsAroundAnInnerGuard(Probe.DIVISION, Probe.ABORT));
        assertTrue(error.getMessage().startsWith("signal 6 "), error.getMessage());
        assertEquals(before, Probe.signalState());
    }

    @Test
    void theBacktraceStopsAt32Frames() {
        assertEquals(32, crash(Probe.NULL_DEREFERENCE, 40).getCause().getStackTrace().length);
    }

    @Test
    void workThatDoesNotFaultReturnsOrThrowsAsUsual() {
        String before = Probe.signalState();
        assertEquals(42, Probe.guardedFault(Probe.NONE, 0));
        assertEquals(42, Probe.nestedGuards());
        Exception thrown =
                assertThrows(RuntimeException.class, () -> Probe.guardedFault(Probe.EXCEPTION, 0));
        assertEquals("thrown on purpose", thrown.getMessage());
        assertEquals(before, Probe.signalState());
    }

    @Test
    void aThousandFaultsOnFourThreadsLeaveTheProcessAsItWas() throws Exception {
        String before = Probe.signalState();
        Callable<Void> crasher = () -> {
            for (int i = 0; i < 250; i++) {
                assertTrue(crash(1 + i % 3, 1).getCause().getStackTrace().length > 0);
            }
            return null;
        };
        ExecutorService threads = Executors.newCachedThreadPool();
        try {
            threads.execute(CrashGuardTest::allocateAndThrow);
            threads.execute(CrashGuardTest::allocateAndThrow);
            for (Future<Void> done :
                    threads.invokeAll(List.of(crasher, crasher, crasher, crasher))) {
                done.get();
            }
        } finally {
            threads.shutdownNow();
        }
        assertEquals(before, Probe.signalState());
    }

    /** Makes the JVM take SIGSEGVs of its own, for null checks and to stop threads. */
    private static void allocateAndThrow() {
        List<int[]> arrays = new ArrayList<>();
        while (!Thread.currentThread().isInterrupted()) {
            arrays.add(arrays.size() % 2 == 0 ? null : new int[4096]);
            try {
                arrays.get(arrays.size() - 1)[0]++;
            } catch (NullPointerException expected) {
                if (arrays.size() > 1000) {
                    arrays.clear();
                }
            }
        }
    }

    @Test
    void aFaultOnAnUnguardedThreadStillEndsTheProcess() throws Exception {
        Child child = Child.runJvm(List.of(), CrashGuardTest.class);
        assertTrue(child.output().contains("the earlier handler ran"), child.output());
        assertEquals(128 + 6, child.exitCode());
    }

    public static void main(String[] arguments) {
        Probe.faultBesideAGuard();
    }
}
