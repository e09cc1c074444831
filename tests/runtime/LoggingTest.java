package com.talvoryn.test;

import static java.nio.charset.StandardCharsets.UTF_8;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;

import com.talvoryn.util.Log;
import java.util.HexFormat;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

class LoggingTest {
    private final CapturedLog log = new CapturedLog();

    @AfterEach
    void stopCapturing() {
        log.close();
    }

    @Test
    void eachFormReachesTheMethodOfItsLevel() {
        Probe.logAtEveryLevel("from Java");
        assertEquals(
                List.of("e number 1", "w 100% plain", "i from Java", "d from Java", "v verbose"),
                log.lines());
    }

    @Test
    void frameworkLevelsMapToLetters() {
        for (int level = -1; level <= 6; level++) {
            Probe.logFromFramework(level);
        }
        assertEquals("deewiidd", String.join("", log.lines()).replace(" line", ""));
    }

    @ParameterizedTest
    @CsvSource(textBlock = """
        c3a9e282ac,     é€
        f09f9880,       😀
        eda0bdedb880,   😀
        61ff8062,       a��b
        e28261,         �a
        c1a1e080af,     ��
        f4908080,       �
        """)
    void anyBytesBecomeAValidString(String bytes, String text) {
        Probe.logBytes(HexFormat.of().parseHex(bytes));
        assertEquals(List.of("w " + text), log.lines());
    }

    @Test
    void aLongLineIsCutEvenInsideACharacter() {
        Probe.logBytes(("x".repeat(4094) + "€".repeat(300)).getBytes(UTF_8));
        assertEquals(List.of("w "
                             + "x".repeat(4094) + "�"),
                log.lines());
    }

    @Test
    void theCallersExceptionOutranksTheLoggers() {
        RuntimeException callers = new RuntimeException();
        RuntimeException loggers = new RuntimeException();
        assertSame(callers, assertThrows(Exception.class, () -> Probe.logWithPending(callers)));
        assertEquals(List.of("i while pending"), log.lines());

        Log.setSink((level, message) -> { throw loggers; });
        assertSame(callers, assertThrows(Exception.class, () -> Probe.logWithPending(callers)));
        assertSame(loggers, assertThrows(Exception.class, () -> Probe.logFromFramework(3)));
    }
}
