package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.BufferedReader;
import java.io.IOException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.List;
import java.util.concurrent.CompletableFuture;

/** Captures the IPv4 packets that enter a namespace. */
final class Wiretap implements AutoCloseable {
    /** A whole packet, whose IP header has no options. */
    record Packet(byte[] bytes) {
        private static final int UDP = 17;
        private static final int IP_AND_UDP_HEADER_SIZE = 28;

        String source() {
            return "%d.%d.%d.%d".formatted(bytes[12], bytes[13], bytes[14], bytes[15]);
        }

        boolean isUdp() {
            return bytes[9] == UDP;
        }

        byte[] datagram() {
            return Arrays.copyOfRange(bytes, IP_AND_UDP_HEADER_SIZE, bytes.length);
        }
    }

    private final Process process;
    private final CompletableFuture<List<Packet>> packets;

    Wiretap(Namespace namespace) throws IOException {
        List<String> command = new ArrayList<>(namespace.launcher());
        command.add(Build.FOLDER.resolve("tests/bad_networks/wiretap").toString());
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
        builder.environment().remove("LD_PRELOAD");
        process = builder.start();

        BufferedReader output = process.inputReader();
        assertEquals("ready", output.readLine());
        packets = CompletableFuture.supplyAsync(
                () -> output.lines().map(HexFormat.of()::parseHex).map(Packet::new).toList());
    }

    /** Ends the capture. */
    List<Packet> packets() throws IOException {
        close();
        return packets.join();
    }

    @Override
    public void close() throws IOException {
        process.getOutputStream().close();
        assertEquals(0, process.onExit().join().exitValue());
    }
}
