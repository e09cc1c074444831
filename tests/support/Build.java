package com.talvoryn.test;

import java.nio.file.Path;

/** What the build that started this JVM has made. */
public final class Build {
    public static final Path FOLDER = Path.of(System.getProperty("talvoryn.build"));

    /** The launcher of a JVM that can load this build's library. */
    public static final Path JVM = FOLDER.resolve("jvm");

    /** Whether this JVM runs under qemu-arm, many times slower than a phone. */
    public static final boolean IS_EMULATED = System.getProperty("os.arch").equals("arm");

    private Build() {}

    /**
     * A mono WAV file of about 15 s of speech.
     *
     * @param voice "first" or "second", which say different things
     * @param rate 8000, 16000, 24000 or 48000
     */
    public static Path speech(String voice, int rate) {
        return FOLDER.resolve("speech/" + voice + "_" + rate + ".wav");
    }
}
