package com.talvoryn.test;

/** Reaches into runtime/ through probe.cpp. */
final class Probe {
    static final int NONE = 0;
    static final int NULL_DEREFERENCE = 1;
    static final int ABORT = 2;
    static final int DIVISION = 3;
    static final int EXCEPTION = 4;
    static final int ILLEGAL_INSTRUCTION = 5;
    static final int BUS_ERROR = 6;
    static final int TRAP = 7;

    static {
        System.loadLibrary("runtime_probe");
    }

    private Probe() {}

    static native int guardedFault(int kind, int depth);

    static native int nestedGuards();

    /** A fault of the first kind inside a guard inside another, then one of the second kind. */
    static native int faultsAroundAnInnerGuard(int innerKind, int outerKind);

    static native void faultBesideAGuard();

    /** The fatal signals' actions, this thread's alternate stack, and the seconds to the alarm. */
    static native String signalState();

    static native void logBytes(byte[] text);

    static native void logAtEveryLevel(String text);

    static native void logFromFramework(int level);

    static native void logWithPending(Throwable pending);

    static native void logFromNativeThread(boolean detachEarly);

    static native int sdkVersion();

    static native boolean setUrgentAudioPriority(Class<?> processClass);
}
