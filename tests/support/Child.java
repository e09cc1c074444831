package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Pattern;

/** A process that has run to its end, with its standard output and error as one text. */
public record Child(int exitCode, String output) {
    /** Matches what {@code -Xcheck:jni} prints when it has a complaint. */
    public static final Pattern JNI_COMPLAINT =
            Pattern.compile("in native method|WARNING: JNI|Calling other JNI");

    private static final int LIMIT_SECONDS = 300;

    /** Runs a program that is no JVM. */
    public static Child run(String... command) throws IOException, InterruptedException {
        Path output = Files.createTempFile("talvoryn", ".log");
        ProcessBuilder builder = new ProcessBuilder(command);
        builder.environment().remove("LD_PRELOAD");
        Process process = builder.redirectErrorStream(true).redirectOutput(output.toFile()).start();
        try {
            process.getOutputStream().close();
            boolean ended = process.waitFor(LIMIT_SECONDS, TimeUnit.SECONDS);
            String text = new String(Files.readAllBytes(output), StandardCharsets.UTF_8);
            assertTrue(ended, () -> command[0] + " did not end:\n" + text);
            return new Child(process.exitValue(), text);
        } finally {
            process.destroyForcibly();
            Files.delete(output);
        }
    }

    /**
     * Runs a class's {@code main} in a JVM of its own, for what a process can do only once: load
     * the library on another SDK level, say, or die. A complaint of the JNI checker fails the test.
     */
    public static Child runJvm(List<String> options, Class<?> main, String... arguments)
            throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of(Build.JVM.toString(), "-Xcheck:jni"));
        command.addAll(List.of("-cp", System.getProperty("java.class.path")));
        command.addAll(options);
        command.add(main.getName());
        command.addAll(List.of(arguments));
        Child child = run(command.toArray(String[] ::new));
        assertFalse(JNI_COMPLAINT.matcher(child.output).find(), child.output);
        return child;
    }

    /** Returns the output of a process that must have succeeded. */
    public String successfulOutput() {
        assertEquals(0, exitCode, output);
        return output;
    }
}
