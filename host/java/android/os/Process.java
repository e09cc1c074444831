package android.os;

import java.util.concurrent.atomic.AtomicInteger;

/** Stands in for the phone's scheduler. It counts requests, and changes no real priority. */
public final class Process {
    public static final int THREAD_PRIORITY_URGENT_AUDIO = -19;

    /** For tests: how many threads have asked for the urgent-audio priority. */
    public static final AtomicInteger urgentAudioRequests = new AtomicInteger();

    /** For tests: refuse every request, as a phone does that the app lacks the right on. */
    public static volatile boolean refuseRequests;

    private Process() {}

    public static void setThreadPriority(int priority) {
        if (refuseRequests) {
            throw new SecurityException("No permission to set priority " + priority);
        }
        if (priority == THREAD_PRIORITY_URGENT_AUDIO) {
            urgentAudioRequests.incrementAndGet();
        }
    }
}
