package com.talvoryn.test;

import com.talvoryn.Voip;
import com.talvoryn.fieldstats.Events;

/** Reaches into voip_jni/ through probe.cpp. What fails there gives null. */
final class VoipProbe {
    static {
        System.loadLibrary("voip_probe");
    }

    private VoipProbe() {}

    static native void setUp();

    /** The object that every kind of callback goes to; null unregisters it. */
    static native void register(Object callback);

    static native void setRecordingInfos(Voip.RecordingInfo[] infos);

    /** Raises the event with a fixed payload. */
    static native void raise(int event, int capturedBytes);

    static native void raiseAllOnNativeThread(int rounds);

    /** How many arrays the library has made and freed with new[] and delete[]. */
    static native int arraysMade();

    static native int arraysFreed();

    static native int send(byte[] record, int times);

    /** Hands a copy of the bridge an Accept from "bob", and watches what it wipes. */
    static native void handleAccept(String callId, byte[][] endpoints, int[] priorities,
            byte[] p2pKey, byte[] srtpKey, byte[] relay);

    /**
     * Each wipe since the last handleAccept, as its size, which of the keys it held, and whether
     * it left zeros.
     */
    static native String takeWipes();

    /** Makes a public value, and derives a secret as if the peer had sent the same. */
    static native byte[] agreeOnKey(int peerLength, int room);

    static native byte[] threeRandomBytes();

    /** Converts into a record of zeros. */
    static native byte[] convertOptions(Object options, boolean applyDefaults);

    static native void setEnginePreference(int preference);

    /** A bit each for the platform's echo canceller (1), gain control (2) and noise suppressor. */
    static native int wantedEffects();

    static native Events.Call convertFieldStats(byte[] record);

    /** The transmit row of the statistics text. */
    static native String trafficRow(int bytes, int packets, double seconds);

    /**
     * The traffic table of the statistics text, for a stream with these figures: for each
     * direction its payload bytes, packets, losses and mean jitter in microseconds; sent to
     * 192.0.2.1:3478 by relay and received from 198.51.100.7:40000 directly.
     */
    static native String trafficTable(int[] tx, int[] rx, int rttMicroseconds, double seconds);

    /** "none", or what call control's hook for the end of its threads does to one. */
    static native String threadExitHook();

    /** The JVM would never do it: the library's own references keep its class loader alive. */
    static native void unloadTheRealLibrary();
}
