package com.talvoryn.example;

import java.io.IOException;
import java.io.PrintWriter;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.function.Consumer;

/**
 * A phone in a JVM of its own, since the library runs one call in a process. Its standard streams
 * are its connection to the switchboard, and it ends when its input does: it never outlives us.
 */
public final class PhoneProcess implements AutoCloseable {
    /** The launcher that this JVM was started with. */
    public static final Path JVM = Path.of(System.getProperty("talvoryn.build"), "jvm");

    private static final int EXIT_LIMIT_SECONDS = 60;

    private final Process process;
    private final PrintWriter input;
    private final Thread reader;

    /**
     * @param launcher starts a JVM
     * @param output takes every line that the phone prints, other than its messages
     */
    public PhoneProcess(String name, Switchboard switchboard, List<String> launcher, Class<?> main,
            List<String> arguments, Consumer<String> output) throws IOException {
        List<String> command = new ArrayList<>(launcher);
        command.addAll(List.of("-cp", System.getProperty("java.class.path"), main.getName()));
        command.addAll(arguments);
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
        builder.environment().remove("LD_PRELOAD");
        process = builder.start();

        input = new PrintWriter(process.outputWriter(), true);
        switchboard.connect(name, input::println);
        reader = new Thread(() -> process.inputReader().lines().forEach(line -> {
            if (line.startsWith(Message.PREFIX)) {
                switchboard.route(name, Message.parse(line));
            } else {
                output.accept(line);
            }
        }));
        reader.start();
    }

    public void send(String line) {
        input.println(line);
    }

    public boolean isAlive() {
        return reader.isAlive();
    }

    /** Ends the phone, and waits for the last of its output. */
    @Override
    public void close() throws IOException {
        input.close();
        process.onExit().completeOnTimeout(null, EXIT_LIMIT_SECONDS, TimeUnit.SECONDS).join();
        process.toHandle().destroyForcibly();
        try {
            reader.join();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
        if (process.onExit().join().exitValue() != 0) {
            throw new IOException("A phone ended with status " + process.exitValue());
        }
    }
}
