package android.media;

import com.talvoryn.host.PhoneAudio;

/** The rules that the stand-in track and recorder share. They take 16-bit mono only. */
final class Pcm {
    static final int ERROR_BAD_VALUE = -2;
    static final int ERROR_INVALID_OPERATION = -3;
    static final int BYTES_PER_SAMPLE = 2;

    private static final int ENCODING_16_BIT = 2;
    private static final int SHORTEST_BUFFER_MILLIS = 40;

    private Pcm() {}

    static int minBufferSize(int rate, boolean mono, int encoding) {
        boolean supported = rate >= 4000 && rate <= 48000 && mono && encoding == ENCODING_16_BIT;
        return supported ? rate * SHORTEST_BUFFER_MILLIS / 1000 * BYTES_PER_SAMPLE
                         : ERROR_BAD_VALUE;
    }

    static void checkBufferSize(int bytes, int minimum) {
        if (minimum < 0 || bytes < minimum || bytes % BYTES_PER_SAMPLE != 0) {
            throw new IllegalArgumentException("Unsupported format, or buffer of " + bytes);
        }
    }

    /** How many samples a read or a write is to move, or its error code. */
    static int transferSize(String call, boolean started, short[] samples, int offset, int count) {
        if (!started) {
            return ERROR_INVALID_OPERATION;
        }
        if (samples == null || offset < 0 || count < 0 || count > samples.length - offset) {
            return ERROR_BAD_VALUE;
        }
        return Math.min(count, PhoneAudio.forced(call).orElse(count));
    }
}
