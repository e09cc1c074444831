package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;

/**
 * A network namespace without a name, held by a process that ends with {@link #close} or with this
 * JVM: however a test ends, nothing is left. It belongs to a user namespace, so that it takes no
 * privilege to make, and what runs in it has no right to touch the machine's own network.
 */
final class Namespace implements AutoCloseable {
    private static final List<String> UNSHARE =
            List.of("unshare", "--user", "--map-root-user", "--net");

    private final Process holder;

    private Namespace(List<String> unshare) throws IOException {
        ProcessBuilder builder = new ProcessBuilder(shell(unshare, "echo ready; exec cat"));
        builder.environment().remove("LD_PRELOAD");
        holder = builder.redirectErrorStream(true).start();
        // Until it has spoken, to enter the process could be to enter the machine's network.
        assertEquals("ready", holder.inputReader().readLine());
    }

    /** Makes one, or skips the test where that is not allowed. */
    static Namespace create() throws IOException {
        Child trial = run(UNSHARE, "ip link add type veth");
        assumeTrue(trial.exitCode() == 0,
                "Skipped: network namespaces may not be made here: " + trial.output());
        return new Namespace(UNSHARE);
    }

    /** Another one, to which this one may be linked. */
    Namespace sibling() throws IOException {
        List<String> unshare = new ArrayList<>(launcher());
        unshare.addAll(List.of("unshare", "--net"));
        return new Namespace(unshare);
    }

    /** By which {@code ip} knows it. */
    long pid() {
        return holder.pid();
    }

    /** The words before a command that is to run inside. */
    List<String> launcher() {
        return List.of("nsenter", "--target=" + pid(), "--user", "--net", "--preserve-credentials");
    }

    /** Runs shell commands inside, all of which must succeed. */
    void run(String... commands) {
        run(launcher(), String.join("\n", commands)).successfulOutput();
    }

    private static Child run(List<String> launcher, String script) {
        return assertDoesNotThrow(() -> Child.run(shell(launcher, script)));
    }

    private static String[] shell(List<String> launcher, String script) {
        Stream<String> shell = Stream.of("sh", "-ec", "PATH=$PATH:/usr/sbin:/sbin\n" + script);
        return Stream.concat(launcher.stream(), shell).toArray(String[] ::new);
    }

    @Override
    public void close() {
        holder.destroy();
        holder.onExit().join();
    }
}
