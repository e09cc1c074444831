package com.talvoryn.test;

import static com.talvoryn.VideoFrameConverter.configure;
import static com.talvoryn.VideoFrameConverter.convertFrame;
import static com.talvoryn.VideoFrameConverter.create;
import static com.talvoryn.VideoFrameConverter.release;
import static com.talvoryn.VideoFrameConverter.setLogFilePath;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import com.talvoryn.util.TalvorynLibLoader;
import java.lang.reflect.Field;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.Function;
import java.util.function.IntBinaryOperator;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class VideoFrameConverterTest {
    private static final int RGB = 11;
    private static final int I420 = 19;
    private static final int NV12 = 21;
    private static final int QCOM = 0x7FA30C00;
    private static final int QCOM_TILED = 0x7FA30C03;
    private static final int MTK_TILED = 0x7F000001;
    private static final int MAX = Integer.MAX_VALUE;
    private static final byte UNTOUCHED = 0x5A;

    private static final Map<Integer, Function<Picture, ByteBuffer>> SOURCES =
            Map.of(I420, Picture::i420, -7, Picture::i420, NV12, Picture::nv12, 39, Picture::nv12,
                    40, Picture::nv12, 0x7F000100, Picture::nv12, QCOM, Picture::nv12, QCOM_TILED,
                    Picture::qcomTiles, MTK_TILED, Picture::mtkTiles);
    private static final Map<Integer, Function<Picture, ByteBuffer>> TARGETS =
            Map.of(I420, Picture::i420, RGB, Picture::i420, NV12, Picture::nv12, QCOM,
                    Picture::nv21, QCOM_TILED, Picture::nv12, MTK_TILED, Picture::nv12);

    static {
        TalvorynLibLoader.load();
    }

    private final int handle = create();

    @AfterEach
    void releaseConverter() {
        release(handle);
    }

    // 300 x 150 has 6 x 5 luma and 6 x 3 chroma tiles of 64 x 32, and a gap between the planes.
    @ParameterizedTest
    @CsvSource(textBlock = """
        128,  64,   0,  0, 128,  64, 1
        300, 150,   0,  0, 300, 150, 1
        131,  33,   0,  0, 131,  33, 1
        300, 150, 190, 50, 101,  99, 1
         67,  35,   5,  3,  62,  32, 1
          1,   1,   0,  0,   1,   1, 1
        192,  96,   0,  0, 192,  96, 2
        300, 150,  20, 10, 160, 120, 4
        """)
    void everySourceGivesEveryTarget(
            int width, int height, int left, int top, int cropWidth, int cropHeight, int shrink) {
        interface Check {
            void run(int format, ByteBuffer source, Picture expected, int tolerance);
        }
        Check toEveryTarget = (format, source, cropped, tolerance) -> {
            Picture expected = cropped.shrunk(shrink);
            TARGETS.forEach((target, layout) -> {
                configure(handle, format, width, height, left, top, left + cropWidth - 1,
                        top + cropHeight - 1, target, expected.width(), expected.height());
                assertConverts(source, layout.apply(expected), tolerance + (shrink > 1 ? 1 : 0),
                        String.format("%#x to %#x", format, target));
            });
        };

        Picture picture = Picture.ofNoise(width, height);
        Picture cropped = picture.cropped(left, top, cropWidth, cropHeight);
        SOURCES.forEach(
                (format, layout) -> toEveryTarget.run(format, layout.apply(picture), cropped, 0));

        // The crop is taken from the rows as they lie in memory, and then turned over.
        IntBinaryOperator bytes = Picture.noise(4);
        ByteBuffer rgb = ByteBuffer.allocateDirect(width * height * 3);
        Picture.put(rgb, bytes, 0, 0, width * 3, height);
        Function<Integer, IntBinaryOperator> channel = index
                -> (x, y) -> bytes.applyAsInt(3 * (left + x) + index, top + cropHeight - 1 - y);
        Picture flipped = Picture.ofRgb(
                cropWidth, cropHeight, channel.apply(0), channel.apply(1), channel.apply(2));
        toEveryTarget.run(RGB, rgb, flipped, 2);
    }

    @Test
    void aTargetAbove672IsSkipped() {
        Picture flat = new Picture(8, 8, (x, y) -> 50, (x, y) -> 100, (x, y) -> 150);
        for (int[] size : new int[][] {{673, 100}, {100, 673}, {MAX, MAX}}) {
            configure(handle, I420, 8, 8, 0, 0, 7, 7, NV12, size[0], size[1]);
            ByteBuffer target = untouched(673 * 150 + 100);
            convertFrame(handle, flat.i420(), target);
            convertFrame(handle, null, null);
            assertEquals(untouched(target.capacity()), target);
        }
        configure(handle, I420, 8, 8, 0, 0, 7, 7, NV12, 672, 672);
        assertConverts(flat.i420(), flat.cropped(0, 0, 672, 672).nv12(), 0, "the largest target");
    }

    @Test
    void misuseIsNamedAndChangesNothing() {
        Picture picture = Picture.ofNoise(5, 3);
        ByteBuffer source = picture.nv12();
        ByteBuffer target = untouched(27);
        for (ByteBuffer buffer : new ByteBuffer[] {target, null, ByteBuffer.allocate(27)}) {
            assertRefused(IllegalStateException.class, "not configured",
                    () -> convertFrame(handle, source, buffer));
        }
        configure(handle, NV12, 5, 3, 0, 0, 4, 2, I420, 5, 3);

        Class<IllegalArgumentException> bad = IllegalArgumentException.class;
        assertRefused(bad, "source size 0 x 8",
                () -> configure(handle, I420, 0, 8, 0, 0, 0, 0, I420, 8, 8));
        assertRefused(bad, "target size 8 x -1",
                () -> configure(handle, I420, 8, 8, 0, 0, 7, 7, I420, 8, -1));
        int[][] crops = {{-1, 0, 7, 7}, {0, -1, 7, 7}, {0, 0, 8, 7}, {0, 0, 7, 8}, {4, 0, 3, 7},
                {0, 4, 7, 3}, {-MAX - 1, 0, MAX, 7}};
        for (int[] c : crops) {
            assertRefused(bad, "crop",
                    () -> configure(handle, I420, 8, 8, c[0], c[1], c[2], c[3], I420, 8, 8));
        }
        assertRefused(bad, "side above 32767",
                () -> configure(handle, I420, 2, 32768, 0, 0, 1, 32767, I420, 8, 8));
        assertRefused(OutOfMemoryError.class, "65536 x 65536",
                () -> configure(handle, QCOM_TILED, 65536, 65536, 0, 0, 7, 7, I420, 8, 8));

        assertRefused(bad, "source buffer is null", () -> convertFrame(handle, null, target));
        assertRefused(bad, "target buffer is not direct",
                () -> convertFrame(handle, source, ByteBuffer.allocate(27)));
        assertRefused(bad, "source buffer holds 26 bytes, but a frame takes 27",
                () -> convertFrame(handle, source.slice(0, 26), target));
        assertRefused(bad, "target buffer holds 26",
                () -> convertFrame(handle, source, target.slice(0, 26)));
        assertRefused(bad, "target buffer is read-only",
                () -> convertFrame(handle, source, target.asReadOnlyBuffer()));
        assertEquals(untouched(27), target);
        assertConverts(source, picture.i420(), 0, "the earlier configuration");

        // 65536 x 65536 x 3 / 2 is 0 in 32 bits.
        configure(handle, I420, 65536, 65536, 0, 0, 4, 2, I420, 5, 3);
        assertRefused(bad, "takes 6442450944", () -> convertFrame(handle, source, target));
    }

    @Test
    void staleAndMadeUpHandlesAreRecognised() {
        int stale = create();
        release(stale);
        int fresh = create();
        assertNotEquals(stale, fresh);
        release(fresh);
        release(0);

        Class<IllegalStateException> bad = IllegalStateException.class;
        assertRefused(bad, "handle " + stale, () -> release(stale));
        for (int unknown : new int[] {stale, 0, -1}) {
            assertRefused(bad, "handle", () -> configure(unknown, 0, 1, 1, 0, 0, 0, 0, 0, 1, 1));
            assertRefused(bad, "handle", () -> convertFrame(unknown, untouched(3), untouched(3)));
        }
    }

    // A camera's thread converts while the UI's reconfigures the converter, and replaces it.
    @Test
    void aConverterSharedByTwoThreadsGivesWholeFramesOrRefuses() throws Exception {
        ByteBuffer source = Picture.ofNoise(1280, 720).i420();
        int[][] settings = {{I420, 1280, 720, 0, 0, 1279, 719, I420, 320, 180},
                {I420, 1280, 720, 640, 360, 1279, 719, I420, 320, 180}};
        List<ByteBuffer> wanted = new ArrayList<>();
        for (int[] s : settings) {
            configureWith(handle, s);
            wanted.add(untouched(320 * 180 * 3 / 2));
            convertFrame(handle, source, wanted.get(wanted.size() - 1));
        }
        assertNotEquals(wanted.get(0), wanted.get(1));

        AtomicInteger shared = new AtomicInteger(configureWith(create(), settings[0]));
        AtomicInteger frames = new AtomicInteger();
        AtomicInteger refusals = new AtomicInteger();
        AtomicBoolean done = new AtomicBoolean();
        AtomicReference<Throwable> failure = new AtomicReference<>();
        Thread camera = new Thread(() -> {
            ByteBuffer target = ByteBuffer.allocateDirect(320 * 180 * 3 / 2);
            while (!done.get() && failure.get() == null) {
                int used = shared.get();
                try {
                    convertFrame(used, source, target);
                    if (!wanted.contains(target))
                        throw new AssertionError("a torn frame");
                    frames.incrementAndGet();
                } catch (IllegalStateException refused) {
                    if (!refused.getMessage().equals("no converter has the handle " + used)) {
                        failure.set(refused);
                    }
                    refusals.incrementAndGet();
                } catch (Throwable thrown) {
                    failure.set(thrown);
                }
            }
        });
        camera.start();
        try {
            for (int round = 1; round <= 5000 && failure.get() == null; round++) {
                int used = shared.get();
                configureWith(used, settings[round % 2]);
                if (round % 5 == 0) {
                    shared.set(configureWith(create(), settings[0]));
                    release(used);
                }
                if (round % 250 == 0) {
                    int before = frames.get() + refusals.get();
                    Await.eventually("the camera's thread converts",
                            () -> frames.get() + refusals.get() > before);
                }
            }
        } finally {
            done.set(true);
            camera.join();
            release(shared.get());
        }
        if (failure.get() != null)
            throw new AssertionError(failure.get());
        assertTrue(frames.get() > 0);
    }

    @Test
    void aFaultIsLoggedAndThrown() throws Exception {
        Picture picture = Picture.ofNoise(16, 16);
        configure(handle, I420, 16, 16, 0, 0, 15, 15, I420, 16, 16);
        Path record = Files.createTempFile("talvoryn", ".log");
        Path frame = Files.write(Files.createTempFile("talvoryn", ".yuv"), new byte[384]);

        try (CapturedLog log = new CapturedLog();
                FileChannel file = FileChannel.open(
                        frame, StandardOpenOption.READ, StandardOpenOption.WRITE)) {
            ByteBuffer readOnly = file.map(FileChannel.MapMode.READ_ONLY, 0, 384);
            assertRefused(IllegalArgumentException.class, "target buffer is read-only",
                    () -> convertFrame(handle, picture.i420(), readOnly));
            // Past the end of its file, a mapped page cannot be written.
            ByteBuffer pastTheEnd = file.map(FileChannel.MapMode.READ_WRITE, 0, 384);
            file.truncate(0);
            Executable fault = () -> convertFrame(handle, picture.i420(), pastTheEnd);

            setLogFilePath(record.toString());
            assertRefused(Error.class, "signal 7", fault);
            assertTrue(Files.readString(record).matches("time=\\d{10} signal=7\n"));

            Path folder = Files.createTempDirectory("talvoryn");
            try {
                setLogFilePath(folder + "/é😀.log");
                assertRefused(Error.class, "signal 7", fault);
                // By a command, because how Java spells a name depends on the locale.
                String read = "cat \"$0\"/\"$(printf '\\303\\251\\360\\237\\230\\200.log')\"";
                String line =
                        Child.run("/bin/sh", "-c", read, folder.toString()).successfulOutput();
                assertTrue(line.matches("time=\\d{10} signal=7\n"), line);
            } finally {
                Child.run("rm", "-r", folder.toString());
            }
            setLogFilePath(record.toString());
            // No file can have it: the path before stays in force.
            assertRefused(IllegalArgumentException.class, "U+0000",
                    () -> setLogFilePath(record + "\0.log"));
            // Cut to 4095 bytes, it would name another file.
            String tooLong = "/".repeat(4096 - record.toString().length()) + record;
            assertRefused(IllegalArgumentException.class, "4096 bytes, more than 4095",
                    () -> setLogFilePath(tooLong));
            Files.delete(record);
            assertRefused(Error.class, "signal 7", fault);
            assertTrue(Files.readString(record).matches("time=\\d{10} signal=7\n"));

            Files.delete(record);
            setLogFilePath(null);
            assertRefused(Error.class, "signal 7", fault);
            assertFalse(Files.exists(record));
            assertEquals(List.of("i Registering video frame converter signal handlers",
                                 "i Registering video frame converter signal handlers",
                                 "i Registering video frame converter signal handlers",
                                 "i Unregistering video frame converter signal handlers"),
                    log.lines().stream().filter(line -> line.contains("converter")).toList());
        } finally {
            Files.deleteIfExists(record);
            Files.delete(frame);
        }
        assertConverts(picture.i420(), picture.i420(), 0, "after the faults");
    }

    // The JVM's crash report comes from its own handler, which the signal log's chains to.
    @Test
    void aCrashIsReportedAsItsFaultAfterTheSignalLog() throws Exception {
        Path record = Files.createTempFile("talvoryn", ".log");
        try {
            Pattern siginfo = Pattern.compile("siginfo: si_signo: 11 \\(SIGSEGV\\), .*");
            List<String> reports = new ArrayList<>();
            for (String path : new String[] {"", record.toString()}) {
                Child child = Child.runJvm(List.of(), UnguardedFault.class, path);
                assertNotEquals(0, child.exitCode(), child.output());
                Matcher report = siginfo.matcher(child.output());
                assertTrue(report.find(), child.output());
                reports.add(report.group());
            }
            // The address is as wide as a pointer: 8 digits on a 32-bit phone.
            String fault = "siginfo: si_signo: 11 \\(SIGSEGV\\), si_code: 1 \\(SEGV_MAPERR\\), ";
            assertTrue(reports.get(0).matches(fault + "si_addr: 0x0*10"), reports.get(0));
            assertEquals(reports.get(0), reports.get(1));
            assertTrue(Files.readString(record).matches("time=\\d{10} signal=11\n"));
        } finally {
            Files.delete(record);
        }
    }

    /** Writes to address 16, outside any native method of the library. */
    public static final class UnguardedFault {
        public static void main(String[] arguments) throws Exception {
            TalvorynLibLoader.load();
            if (!arguments[0].isEmpty())
                setLogFilePath(arguments[0]);
            // By reflection, since the compiler warns of this class.
            Class<?> unsafeClass = Class.forName("sun.misc.Unsafe");
            Field instance = unsafeClass.getDeclaredField("theUnsafe");
            instance.setAccessible(true);
            unsafeClass.getMethod("putByte", long.class, byte.class)
                    .invoke(instance.get(null), 16L, (byte) 1);
        }
    }

    private void assertConverts(
            ByteBuffer source, ByteBuffer expected, int tolerance, String what) {
        int size = expected.capacity();
        ByteBuffer target = untouched(size + 64);
        convertFrame(handle, source, target.slice(0, size));
        for (int i = 0; i < size; i++) {
            int wanted = expected.get(i) & 255;
            int found = target.get(i) & 255;
            if (Math.abs(wanted - found) > tolerance) {
                fail(what + ": byte " + i + " of " + size + " is " + found + ", not " + wanted);
            }
        }
        assertEquals(untouched(64), target.slice(size, 64), what);
    }

    private static int configureWith(int converter, int[] s) {
        configure(converter, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9]);
        return converter;
    }

    private static void assertRefused(
            Class<? extends Throwable> type, String words, Executable call) {
        Throwable thrown = assertThrows(type, call);
        assertEquals(type, thrown.getClass(), thrown.toString());
        assertTrue(thrown.getMessage().contains(words), thrown.toString());
    }

    private static ByteBuffer untouched(int size) {
        ByteBuffer buffer = ByteBuffer.allocateDirect(size);
        Picture.put(buffer, (x, y) -> UNTOUCHED, 0, 0, size, 1);
        return buffer.clear();
    }
}
