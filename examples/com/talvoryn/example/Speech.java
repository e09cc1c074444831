package com.talvoryn.example;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;

/**
 * Tells speech from silence, tones and other speech. A codec keeps the rise and fall of loudness
 * but not the waveform, and a call's delay wanders: so each piece of what was spoken is looked for
 * by its loudness, on its own.
 */
public final class Speech {
    private static final int WAV_RATE_OFFSET = 24;
    private static final int WAV_HEADER_SIZE = 44;
    private static final int STEPS_PER_SECOND = 100;
    private static final int PIECE_STEPS = 2 * STEPS_PER_SECOND;
    private static final double SAME_SPEECH = 0.85;

    private Speech() {}

    /** How much of the spoken file is in the recording. Both are mono WAV files of 16 bits. */
    public static double secondsHeard(Path recording, Path spoken) {
        double[] heard = loudness(recording);
        double[] said = loudness(spoken);
        int length = Math.max(1, Math.min(PIECE_STEPS, said.length));
        int found = 0;
        for (int start = 0; start + length <= said.length; start += length) {
            if (holds(heard, Arrays.copyOfRange(said, start, start + length))) {
                found += length;
            }
        }
        return (double) found / STEPS_PER_SECOND;
    }

    private static boolean holds(double[] whole, double[] piece) {
        for (int at = 0; at + piece.length <= whole.length; at++) {
            if (correlation(piece, whole, at) >= SAME_SPEECH) {
                return true;
            }
        }
        return false;
    }

    /** Of the piece with the part of the whole that begins there: -1 to 1, and 0 if one is flat. */
    public static double correlation(double[] piece, double[] whole, int at) {
        double x = 0, y = 0, xx = 0, yy = 0, xy = 0;
        for (int i = 0; i < piece.length; i++) {
            x += piece[i];
            y += whole[at + i];
            xx += piece[i] * piece[i];
            yy += whole[at + i] * whole[at + i];
            xy += piece[i] * whole[at + i];
        }
        double spread = (piece.length * xx - x * x) * (piece.length * yy - y * y);
        return spread < 1 ? 0 : (piece.length * xy - x * y) / Math.sqrt(spread);
    }

    /** For each 10 ms, on a scale that counts soft sounds about as the ear does. */
    private static double[] loudness(Path wav) {
        ByteBuffer bytes;
        try {
            bytes = ByteBuffer.wrap(Files.readAllBytes(wav)).order(ByteOrder.LITTLE_ENDIAN);
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
        int width = bytes.getInt(WAV_RATE_OFFSET) / STEPS_PER_SECOND;
        double[] power = new double[bytes.position(WAV_HEADER_SIZE).remaining() / 2 / width];
        for (int i = 0; i < power.length * width; i++) {
            int sample = bytes.getShort();
            power[i / width] += (double) sample * sample / width;
        }
        return Arrays.stream(power).map(mean -> Math.pow(mean, 0.25)).toArray();
    }
}
