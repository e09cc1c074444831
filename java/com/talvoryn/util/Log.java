package com.talvoryn.util;

/**
 * Receives every log line of the native library, through one static method for each level.
 *
 * <p>Lines go to standard error until the app sets a {@link Sink}. An app may also replace this
 * class with its own of the same name and methods, or leave it out: the library then writes to the
 * Android log with the tag {@code TalvorynJni}.
 */
public final class Log {
    /**
     * Where lines go. It is called on whichever thread logs, the audio threads included, so it must
     * be thread-safe and quick, must not throw, and must not call into the library.
     */
    public interface Sink {
        /**
         * @param level 'e' error, 'w' warning, 'i' information, 'd' debug or 'v' verbose
         */
        void log(char level, String message);
    }

    private static volatile Sink sink;

    private Log() {}

    /** Sends all further lines to {@code newSink}; null goes back to standard error. */
    public static void setSink(Sink newSink) {
        sink = newSink;
    }

    public static void e(String message) {
        log('e', message);
    }

    public static void w(String message) {
        log('w', message);
    }

    public static void i(String message) {
        log('i', message);
    }

    public static void d(String message) {
        log('d', message);
    }

    public static void v(String message) {
        log('v', message);
    }

    private static void log(char level, String message) {
        Sink current = sink;
        if (current != null) {
            current.log(level, message);
        } else {
            System.err.println(level + " " + message);
        }
    }
}
