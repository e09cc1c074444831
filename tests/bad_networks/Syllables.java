package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;

import com.talvoryn.example.Speech;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.stream.IntStream;

/**
 * Measures speech that has been torn. Heavy loss leaves no whole second of it, and the jitter
 * buffer moves what is left, so {@link Speech} finds little. This looks for pieces shorter than a
 * packet, by how their spectrum changes: which concealment cannot make up.
 */
final class Syllables {
    private static final int STEPS_PER_SECOND = 100;
    private static final int PIECE_STEPS = 12;
    /** Up to 3.2 kHz, which the lowest bitrate still carries. */
    private static final int BANDS = 16;
    private static final int BINS_PER_BAND = 4;
    private static final double SAME_PIECE = 0.85;

    private Syllables() {}

    /** The share of the spoken file's pieces that are anywhere in the recording. */
    static double shareHeard(Path recording, Path spoken) {
        List<double[]> heard = pieces(recording, 1);
        return pieces(spoken, PIECE_STEPS)
                .stream()
                .mapToInt(piece -> holds(heard, piece) ? 1 : 0)
                .average()
                .orElseThrow();
    }

    private static boolean holds(List<double[]> heard, double[] piece) {
        return heard.stream().anyMatch(other -> Speech.correlation(piece, other, 0) >= SAME_PIECE);
    }

    private static List<double[]> pieces(Path wav, int stride) {
        double[][] spectra = spectra(assertDoesNotThrow(() -> Sound.read(wav)));
        return IntStream.iterate(0, at -> at + PIECE_STEPS <= spectra.length, at -> at + stride)
                .mapToObj(at -> changes(Arrays.copyOfRange(spectra, at, at + PIECE_STEPS)))
                .toList();
    }

    /** Each band's loudness at each step, less its mean. */
    private static double[] changes(double[][] spectra) {
        return IntStream.range(0, BANDS)
                .mapToObj(band -> Arrays.stream(spectra).mapToDouble(s -> s[band]).toArray())
                .flatMapToDouble(course -> {
                    double mean = Arrays.stream(course).sum() / course.length;
                    return Arrays.stream(course).map(loudness -> loudness - mean);
                })
                .toArray();
    }

    /** The loudness in each band, through a Hann window of two steps: a bin is 50 Hz wide. */
    private static double[][] spectra(Sound sound) {
        int step = sound.rate() / STEPS_PER_SECOND;
        int width = 2 * step;
        double[] cosine = new double[width];
        Arrays.setAll(cosine, i -> Math.cos(2 * Math.PI * i / width));

        double[][] spectra = new double[sound.samples().length / step - 1][BANDS];
        for (int at = 0; at < spectra.length; at++) {
            double[] power = new double[BANDS];
            for (int bin = 0; bin < BANDS * BINS_PER_BAND; bin++) {
                double real = 0, imaginary = 0;
                for (int i = 0; i < width; i++) {
                    double sample = sound.samples()[at * step + i] * (1 - cosine[i]);
                    real += sample * cosine[bin * i % width];
                    imaginary += sample * cosine[(bin * i + width / 4) % width];
                }
                power[bin / BINS_PER_BAND] += real * real + imaginary * imaginary;
            }
            Arrays.setAll(spectra[at], band -> Math.pow(power[band], 0.25));
        }
        return spectra;
    }
}
