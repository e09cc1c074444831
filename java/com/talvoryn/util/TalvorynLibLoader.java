package com.talvoryn.util;

import java.util.Arrays;

/** Loads the native library, and checks that it works. */
public final class TalvorynLibLoader {
    private static final byte[] PROBE_ANSWER = {31, 41, 59};

    private static boolean loaded;

    private TalvorynLibLoader() {}

    /**
     * Call this before any other class of the library is used. Further calls do nothing.
     *
     * @throws UnsatisfiedLinkError if the library is missing, or does not answer as it should
     */
    public static synchronized void load() {
        if (loaded) {
            return;
        }
        System.loadLibrary("talvoryn");
        byte[] answer = new byte[PROBE_ANSWER.length];
        testLibraryUsable(answer);
        if (!Arrays.equals(answer, PROBE_ANSWER)) {
            throw new UnsatisfiedLinkError("libtalvoryn.so answered " + Arrays.toString(answer));
        }
        loaded = true;
    }

    /**
     * Writes 31, 41 and 59 into the first three elements.
     *
     * @throws ArrayIndexOutOfBoundsException if there are fewer than three
     */
    public static native void testLibraryUsable(byte[] answer);

    /** Returns the version of the native code. */
    public static native String getJNICodeVersion();
}
