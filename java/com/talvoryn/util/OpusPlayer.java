package com.talvoryn.util;

import java.io.IOException;

/**
 * Plays a voice note: a mono Ogg Opus file. At its end the player stops and rewinds by itself.
 *
 * <p>Call {@link #prepare} first and {@link #freeNative} last; after that, all methods but {@link
 * #getCurrentPosition} throw a {@link NullPointerException}. Any thread may call the methods, but
 * none may be inside one during {@code allocateNative} or {@code freeNative}. A command returns
 * true or throws; the log tells the cause of a failure. Times are in milliseconds.
 */
public final class OpusPlayer {
    /** The address of the native player, or 0. Only the library writes it. */
    private long nativeHandle;

    /** The library must have been loaded, with {@link TalvorynLibLoader#load}. */
    public OpusPlayer(String filename) {
        allocateNative(filename);
    }

    /** Starts over with another file, as a player that has not been prepared. */
    public native void allocateNative(String filename);

    /** Stops the sound, and gives everything back. Safe to repeat. */
    public native void freeNative();

    /** Sets the speaker up and opens the file, which has to be mono. */
    public native boolean prepare() throws IOException;

    /** Plays from the current position. Fails while playing. */
    public native boolean start() throws IOException;

    /** Stops and rewinds. Fails when not playing, as after a pause or the end of the file. */
    public native boolean stop() throws IOException;

    /**
     * Stops once what was handed to the speaker has been heard, and keeps the position. Fails when
     * not playing.
     */
    public native boolean pause() throws IOException;

    /** The same as {@link #start}. */
    public native boolean resume() throws IOException;

    /** Fails, and stays where it is, for a time outside the file. */
    public native boolean seek(int milliseconds) throws IOException;

    public native int getCurrentPosition();

    /**
     * The length of all that plays: of every note that the file holds one after the other, up to
     * one that is not mono. Returns 0 when the length is not known.
     */
    public native int getLength();

    public native boolean isPlaying();
}
