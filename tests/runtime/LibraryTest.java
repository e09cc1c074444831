package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeFalse;

import com.talvoryn.Voip;
import com.talvoryn.util.TalvorynLibLoader;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.Collections;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** libtalvoryn.so as the app meets it. */
class LibraryTest {
    private static final String LIBRARY = Build.FOLDER.resolve("libtalvoryn.so").toString();

    @BeforeAll
    static void load() {
        TalvorynLibLoader.load();
    }

    @Test
    void theProbeAnswers() {
        try (CapturedLog log = new CapturedLog()) {
            byte[] answer = new byte[5];
            TalvorynLibLoader.testLibraryUsable(answer);
            assertArrayEquals(new byte[] {31, 41, 59, 0, 0}, answer);
            assertEquals(List.of("i native library usability testing in progress",
                                 "i native library usability testing complete"),
                    log.lines());
            assertThrows(ArrayIndexOutOfBoundsException.class,
                    () -> TalvorynLibLoader.testLibraryUsable(new byte[2]));
            assertThrows(
                    NullPointerException.class, () -> TalvorynLibLoader.testLibraryUsable(null));
        }
        assertEquals("2.12.16", TalvorynLibLoader.getJNICodeVersion());
    }

    @Test
    void frameworkLinesCarryNoTimeAndNoNewline() {
        try (CapturedLog log = new CapturedLog()) {
            Voip.rejectCall(); // traced by call control, and refused: no call is offered
            List<String> traced =
                    log.lines().stream().filter(line -> line.contains("tl_call_reject")).toList();
            assertEquals(List.of("i tl_call tl_call_reject begin", "i tl_call tl_call_reject end"),
                    traced.stream().limit(2).toList());
        }
    }

    @Test
    void itExportsTheHooksAndTheDeclaredNativeMethodsOnly() throws Exception {
        Set<String> declared = new TreeSet<>(List.of("JNI_OnLoad", "JNI_OnUnload"));
        try (JarFile jar = new JarFile(Build.FOLDER.resolve("java/talvoryn.jar").toFile())) {
            for (JarEntry entry : Collections.list(jar.entries())) {
                if (entry.getName().endsWith(".class")) {
                    addNativeMethods(entry.getName().replace(".class", ""), declared);
                }
            }
        }

        Set<String> exported = new TreeSet<>();
        for (String line : readElf("--dyn-syms").lines().toList()) {
            String[] columns = line.trim().split(" +");
            if (columns[0].matches("\\d+:") && !line.matches(".* (UND|LOCAL) ?.*")) {
                exported.add(columns[columns.length - 1]);
            }
        }
        assertEquals(declared, exported);
    }

    private static void addNativeMethods(String path, Set<String> symbols) throws Exception {
        ClassLoader loader = LibraryTest.class.getClassLoader();
        for (Method method :
                Class.forName(path.replace('/', '.'), false, loader).getDeclaredMethods()) {
            if (Modifier.isNative(method.getModifiers())) {
                symbols.add("Java_" + path.replace('/', '_') + "_" + method.getName());
            }
        }
    }

    @Test
    void itRunsNoConstructorAtLoad() throws Exception {
        String symbols = readElf("--syms");
        assumeFalse(symbols.contains("__asan_init"), "the sanitizer adds constructors");
        assertTrue(symbols.contains("frame_dummy"), "the local symbols are there to be searched");
        assertEquals(List.of(), symbols.lines().filter(s -> s.contains("_GLOBAL__sub_")).toList());
    }

    @Test
    void itsCodeOutlastsAnUnload() throws Exception {
        assertTrue(readElf("--dynamic").contains("NODELETE"));
    }

    private static String readElf(String table) throws Exception {
        return Child.run("readelf", "--wide", table, LIBRARY).successfulOutput();
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', textBlock = """
        com.talvoryn.util.Log    | ''      | I/TalvorynJni: native library usability testing complete
        com.talvoryn.util.Log    | i       | E/TalvorynJni: Unable to find method i(Ljava/lang/String;)V in com/talvoryn/util/Log
        android.os.Build$VERSION | ''      | i native library usability testing complete
        android.os.Build$VERSION | SDK_INT | i native library usability testing complete
        """)
    void aLoadSurvivesWhatTheAppLeftOut(String type, String member, String line) throws Exception {
        String output = Child.runJvm(List.of(), LibraryTest.class, type, member).successfulOutput();
        assertTrue(output.lines().anyMatch(line::equals), output);
        assertFalse(output.contains("Exception"), output);
    }

    public static void main(String[] arguments) throws Exception {
        new Lacking(arguments[0], arguments[1])
                .loadClass("com.talvoryn.util.TalvorynLibLoader")
                .getMethod("load")
                .invoke(null);
    }
}
