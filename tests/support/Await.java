package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.fail;

import java.time.Duration;
import java.util.concurrent.locks.LockSupport;
import java.util.function.BooleanSupplier;

public final class Await {
    /**
     * Only bounds a test that is failing anyway: long enough for a busy machine and an emulator.
     */
    private static final Duration LIMIT = Duration.ofSeconds(90);

    private Await() {}

    /** Waits until the condition holds, and fails the test if it never does. */
    public static void eventually(String what, BooleanSupplier condition) {
        long deadline = System.nanoTime() + LIMIT.toNanos();
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() - deadline > 0) {
                fail("Waited in vain until " + what);
            }
            LockSupport.parkNanos(2_000_000);
        }
    }
}
