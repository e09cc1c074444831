package com.talvoryn.util;

import java.io.IOException;

/**
 * Records a voice note from the microphone into a mono Ogg Opus file.
 *
 * <p>Call {@link #prepare}, then {@link #start} and {@link #stop} in pairs, and last {@link
 * #freeNative}, from one thread at a time. Each method returns true or throws; the log tells the
 * cause of a failure. After {@code freeNative} they throw a {@link NullPointerException}.
 */
public final class OpusRecorder {
    /** The address of the native recorder, or 0. Only the library writes it. */
    private long nativeHandle;

    /** The library must have been loaded, with {@link TalvorynLibLoader#load}. */
    public OpusRecorder(String filename) {
        allocateNative(filename);
    }

    /** Starts over with another file, as a recorder that has not been prepared. */
    public native void allocateNative(String filename);

    /** Finishes a recording that is still running, and gives everything back. Safe to repeat. */
    public native void freeNative();

    /** Sets the microphone up. */
    public native boolean prepare() throws IOException;

    /**
     * Creates or overwrites the file, and starts recording.
     *
     * <p>After a failed start, call {@link #stop} (which then throws too) before trying again: a
     * start that the microphone failed (none there, or busy) has begun what only {@code stop}
     * ends, and until then each start fails, as the log says.
     *
     * @throws IOException also while recording, which then goes on undisturbed
     */
    public native boolean start() throws IOException;

    /**
     * Stops recording, and finishes the file.
     *
     * @throws IOException when it was not recording, when it stopped before the microphone gave
     *     its first 20 ms, or when the note is cut off, as by a full disk or a failing microphone;
     *     the file then keeps what had been written
     */
    public native boolean stop() throws IOException;
}
