package com.talvoryn.test;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.RegisterExtension;

/** A phone that is used for a long time. */
class LifetimeTest {
    private static final int CALLS = Build.IS_EMULATED ? 4 : 100;

    @RegisterExtension final Scene scene = new Scene();

    /** These two run inside the phones. */
    public static final class Inside {
        private static Resources baseline;

        private Inside() {}

        public static void countResources() {
            baseline = Resources.count();
        }

        public static void awaitNoMoreResources() {
            baseline.awaitNoMore();
        }
    }

    @Test
    void manyCallsLeaveNothingBehind() throws Exception {
        Phone alice = scene.phone("alice");
        Phone bob = scene.phone("bob", new Phone.Setup().onSdk(8));
        placeCalls(alice, bob, 2);
        alice.run(Inside.class, "countResources");
        bob.run(Inside.class, "countResources");

        placeCalls(alice, bob, CALLS);
        alice.run(Inside.class, "awaitNoMoreResources");
        bob.run(Inside.class, "awaitNoMoreResources");
    }

    private void placeCalls(Phone one, Phone other, int count) {
        for (int i = 0; i < count; i++) {
            Phone caller = i % 2 == 0 ? one : other;
            Phone callee = i % 2 == 0 ? other : one;
            scene.connect(caller, callee);
            caller.startRecording();
            caller.fieldStats();
            scene.hangUp(one, other);
        }
    }
}
