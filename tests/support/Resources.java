package com.talvoryn.test;

import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.management.JMException;
import javax.management.ObjectName;

/** What this process holds of the things that native code can leak. */
public record Resources(int threads, int descriptors, int globalReferences) {
    public static Resources count() {
        // The references first: asking for them the first time starts threads and opens files.
        int references = countGlobalReferences();
        return new Resources(
                countOwnThreads(), new File("/proc/self/fd").list().length, references);
    }

    /** Waits until no more is held than was then. A thread takes a moment to leave the list. */
    public void awaitNoMore() {
        awaitNoMore(0);
    }

    /**
     * The same, but for as many global references as the JVM may make for itself meanwhile: it
     * keeps one for each compiler thread, and a JVM whose set of them is not fixed starts more when
     * it falls behind, as an emulated one does in a long loop. Each leak of a loop's rounds shows
     * as many more as there were rounds.
     */
    public void awaitNoMore(int jvmReferences) {
        Resources[] last = {this};
        try {
            Await.eventually("no more is held than " + this, () -> {
                last[0] = count();
                return last[0].threads <= threads && last[0].descriptors <= descriptors
                        && last[0].globalReferences <= globalReferences + jvmReferences;
            });
        } catch (AssertionError e) {
            throw new AssertionError(e.getMessage() + ", but still " + last[0], e);
        }
    }

    /**
     * Leaves out the JIT compiler's threads. The tests' launcher fixes their set, but a JVM started
     * otherwise starts and ends them as its work comes and goes.
     */
    private static int countOwnThreads() {
        int count = 0;
        for (File task : new File("/proc/self/task").listFiles()) {
            // Through java.io, which the JVM has set up already: the first use of java.nio.file
            // would make global references of its own.
            try (FileInputStream comm = new FileInputStream(new File(task, "comm"))) {
                String name = new String(comm.readAllBytes(), StandardCharsets.US_ASCII);
                count += name.startsWith("C1 CompilerThre") || name.startsWith("C2 CompilerThre")
                        ? 0
                        : 1;
            } catch (IOException gone) {
                // The thread ended meanwhile.
            }
        }
        return count;
    }

    private static int countGlobalReferences() {
        try {
            Object dump = ManagementFactory.getPlatformMBeanServer().invoke(
                    new ObjectName("com.sun.management:type=DiagnosticCommand"), "threadPrint",
                    new Object[] {null}, new String[] {String[].class.getName()});
            Matcher count = Pattern.compile("JNI global refs: (\\d+)").matcher((String) dump);
            count.find();
            return Integer.parseInt(count.group(1));
        } catch (JMException e) {
            throw new IllegalStateException(e);
        }
    }
}
