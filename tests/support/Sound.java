package com.talvoryn.test;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;

/** 16-bit mono sound, and measures of it. */
public record Sound(int rate, short[] samples) {
    private static final int WAV_RATE_OFFSET = 24;
    private static final int WAV_HEADER_SIZE = 44;
    private static final int STEPS_PER_SECOND = 100;

    /** Reads a WAV file with the plain header that sox, opusdec and the speaker write. */
    public static Sound read(Path wav) throws IOException {
        ByteBuffer bytes = ByteBuffer.wrap(Files.readAllBytes(wav)).order(ByteOrder.LITTLE_ENDIAN);
        short[] samples = new short[(bytes.limit() - WAV_HEADER_SIZE) / Short.BYTES];
        bytes.position(WAV_HEADER_SIZE).asShortBuffer().get(samples);
        return new Sound(bytes.getInt(WAV_RATE_OFFSET), samples);
    }

    public double seconds() {
        return (double) samples.length / rate;
    }

    /** The part between two times; silence where that lies past the end. */
    public Sound between(double from, double to) {
        int start = (int) Math.round(from * rate);
        int end = (int) Math.round(to * rate);
        short[] whole = Arrays.copyOf(samples, Math.max(end, samples.length));
        return new Sound(rate, Arrays.copyOfRange(whole, start, end));
    }

    /**
     * Whether this is the speech that was spoken, whatever a codec did to the waveform: the
     * correlation of their loudness over time, at the delay that fits best. The same speech gives
     * about 0.9 or more, other speech less than 0.6, silence 0.
     */
    public double likenessTo(Sound spoken, double maxDelaySeconds) {
        double[] original = spoken.loudness();
        double[] heard = loudness();
        double best = 0;
        for (int delay = 0; delay <= maxDelaySeconds * STEPS_PER_SECOND; delay++) {
            int length = Math.min(original.length, heard.length - delay);
            if (length > 0) {
                best = Math.max(best,
                        correlation(Arrays.copyOf(original, length),
                                Arrays.copyOfRange(heard, delay, delay + length)));
            }
        }
        return best;
    }

    private double[] loudness() {
        int step = rate / STEPS_PER_SECOND;
        double[] power = new double[samples.length / step];
        for (int i = 0; i < power.length * step; i++) {
            power[i / step] += samples[i] * samples[i];
        }
        return Arrays.stream(power).map(Math::sqrt).toArray();
    }

    private static double correlation(double[] a, double[] b) {
        double spread = Math.sqrt(covariance(a, a) * covariance(b, b));
        return spread > 0 ? covariance(a, b) / spread : 0;
    }

    private static double covariance(double[] a, double[] b) {
        double meanOfA = Arrays.stream(a).sum() / a.length;
        double meanOfB = Arrays.stream(b).sum() / b.length;
        double sum = 0;
        for (int i = 0; i < a.length; i++) {
            sum += (a[i] - meanOfA) * (b[i] - meanOfB);
        }
        return sum;
    }
}
