package com.talvoryn.test;

import java.io.File;
import java.lang.management.ManagementFactory;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import javax.management.JMException;
import javax.management.ObjectName;

/** What this process holds of the things that native code can leak. */
public record Resources(int threads, int descriptors, int globalReferences) {
    public static Resources count() {
        // The references first: asking for them the first time starts threads and opens files.
        int references = countGlobalReferences();
        return new Resources(new File("/proc/self/task").list().length,
                new File("/proc/self/fd").list().length, references);
    }

    /** Waits until no more is held than was then. A thread takes a moment to leave the list. */
    public void awaitNoMore() {
        Await.eventually("no more is held than " + this, () -> {
            Resources now = count();
            return now.threads <= threads && now.descriptors <= descriptors
                    && now.globalReferences <= globalReferences;
        });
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
