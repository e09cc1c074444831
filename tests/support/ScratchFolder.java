package com.talvoryn.test;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * A new, empty folder that is removed with all it holds. JUnit's own fails to remove itself under
 * qemu-arm.
 */
public final class ScratchFolder implements AutoCloseable {
    private final Path path;

    public ScratchFolder() {
        try {
            path = Files.createTempDirectory("talvoryn");
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    public Path resolve(String name) {
        return path.resolve(name);
    }

    @Override
    public void close() throws IOException, InterruptedException {
        Child.run("rm", "-r", path.toString()).successfulOutput();
    }
}
