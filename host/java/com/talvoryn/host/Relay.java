package com.talvoryn.host;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.PrintWriter;
import java.io.UncheckedIOException;
import java.net.InetAddress;
import java.nio.ByteBuffer;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * A relay server in a process of its own, which ends with {@link #close} or with this JVM. The two
 * sides of a call find each other on it by binding with the same token, which may be any bytes.
 */
public final class Relay implements AutoCloseable {
    /** Bind and unbind requests served, and packets forwarded and dropped. */
    public record Counts(int binds, int unbinds, int forwarded, int dropped) {}

    private final InetAddress address;
    private final Process process;
    private final PrintWriter commands;
    private final BufferedReader answers;
    private final int port;

    /** Listens on a free port of 127.0.0.1. */
    public Relay() throws IOException {
        this(List.of(), "127.0.0.1");
    }

    /**
     * Listens on a free port of the given address.
     *
     * @param launcher the command to start it under, such as one that enters a network namespace
     */
    public Relay(List<String> launcher, String dottedAddress) throws IOException {
        List<String> command = new ArrayList<>(launcher);
        command.add(Path.of(System.getProperty("talvoryn.build"), "relay").toString());
        command.add(dottedAddress);
        ProcessBuilder builder = new ProcessBuilder(command);
        builder.environment().remove("LD_PRELOAD");

        address = InetAddress.getByName(dottedAddress);
        process = builder.redirectError(ProcessBuilder.Redirect.INHERIT).start();
        commands = new PrintWriter(process.outputWriter(), true);
        answers = process.inputReader();
        port = Integer.parseInt(answer());
    }

    /** The six bytes that signaling carries: address and port, in network order. */
    public byte[] endpoint() {
        return ByteBuffer.allocate(6).put(address.getAddress()).putShort((short) port).array();
    }

    /** Loses this share of the media packets. */
    public void setLoss(int percent) {
        ask("loss " + percent);
    }

    /** Holds every packet for this long. */
    public void setDelay(int milliseconds) {
        ask("delay " + milliseconds);
    }

    /** Holds each media packet for up to this much longer, which can reorder them. */
    public void setJitter(int milliseconds) {
        ask("jitter " + milliseconds);
    }

    /** Queues each side's media behind a link of this rate; 0 lifts the limit. */
    public void setLimit(int bitsPerSecond) {
        ask("limit " + bitsPerSecond);
    }

    /** Answers and forwards nothing, or starts again. */
    public void setSilent(boolean silent) {
        ask("silent " + (silent ? 1 : 0));
    }

    public Counts counts() {
        int[] values =
                Arrays.stream(ask("counts").split(" ")).mapToInt(Integer::parseInt).toArray();
        return new Counts(values[0], values[1], values[2], values[3]);
    }

    @Override
    public void close() {
        commands.close();
        process.onExit().join();
    }

    private synchronized String ask(String command) {
        commands.println(command);
        try {
            return answer();
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    private String answer() throws IOException {
        String line = answers.readLine();
        if (line == null)
            throw new IOException("The relay has ended");
        return line;
    }
}
