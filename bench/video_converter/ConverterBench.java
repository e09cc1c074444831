package com.talvoryn.test;

import com.talvoryn.VideoFrameConverter;
import com.talvoryn.util.TalvorynLibLoader;
import java.nio.ByteBuffer;
import java.util.Arrays;

/** A frame through the native method, crash guard and all, against the libyuv calls alone. */
public final class ConverterBench {
    private static final int I420 = 19;
    private static final int NV12 = 21;
    private static final int ROUNDS = 1000;

    private static native void bareLibyuv(
            boolean isNv12, int width, int height, ByteBuffer source, ByteBuffer target);

    public static void main(String[] arguments) {
        TalvorynLibLoader.load();
        System.loadLibrary("bare_libyuv");
        for (int format : new int[] {I420, NV12}) {
            compare(format, 1280, 720);
            compare(format, 1920, 1080);
        }
    }

    private static void compare(int format, int width, int height) {
        ByteBuffer source = ByteBuffer.allocateDirect(width * height * 3 / 2);
        ByteBuffer target = ByteBuffer.allocateDirect(640 * 360 * 3 / 2);
        int handle = VideoFrameConverter.create();
        VideoFrameConverter.configure(
                handle, format, width, height, 0, 0, width - 1, height - 1, format, 640, 360);

        long[] ours = new long[ROUNDS];
        long[] bare = new long[ROUNDS];
        long[] guard = new long[ROUNDS];
        for (int i = 0; i < ROUNDS; i++) {
            ours[i] = nanos(() -> VideoFrameConverter.convertFrame(handle, source, target));
            bare[i] = nanos(() -> bareLibyuv(format == NV12, width, height, source, target));
            guard[i] = nanos(() -> VideoFrameConverter.release(0));
        }
        VideoFrameConverter.release(handle);

        // The guard's system calls cost the same for every frame, and weigh most on the cheapest.
        String frame = "Video, " + (format == NV12 ? "NV12 " : "I420 ") + height + "p to 360p";
        Bench.report(frame + " from Java / bare libyuv", medianMicros(ours), medianMicros(bare),
                "us", 1.1);
        Bench.report(frame + " from Java / bare libyuv and an empty guard", medianMicros(ours),
                medianMicros(bare) + medianMicros(guard), "us", 0);
    }

    private static long nanos(Runnable work) {
        long start = System.nanoTime();
        work.run();
        return System.nanoTime() - start;
    }

    private static double medianMicros(long[] nanos) {
        Arrays.sort(nanos);
        return nanos[nanos.length / 2] / 1000.0;
    }
}
