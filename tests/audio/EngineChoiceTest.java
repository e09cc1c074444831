package com.talvoryn.test;

import static com.talvoryn.test.Device.AEC;
import static com.talvoryn.test.Device.AGC;
import static com.talvoryn.test.Device.AUTOMATIC;
import static com.talvoryn.test.Device.JNI;
import static com.talvoryn.test.Device.NS;
import static com.talvoryn.test.Device.OPENSL;
import static org.junit.jupiter.api.Assertions.assertEquals;

import com.talvoryn.host.PhoneAudio;
import java.util.List;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** Which back-end, source, preset and effects a call gets. Each SDK level needs its own JVM. */
class EngineChoiceTest {
    private record Wish(int preference, String wanted, String offered) {}

    /** The columns of the table below, in order. */
    private static final List<Wish> WISHES = List.of(new Wish(AUTOMATIC, "", "aec agc ns"),
            new Wish(AUTOMATIC, "aec ns", "aec agc ns"), new Wish(AUTOMATIC, "aec ns", "agc ns"),
            new Wish(AUTOMATIC, "agc ns", "aec agc ns"), new Wish(JNI, "aec agc ns", "agc ns"),
            new Wish(OPENSL, "aec", "aec"), new Wish(-1, "aec", "aec"));

    // "sl" is OpenSL ES and its recording preset, "jni" the Java classes and their audio source.
    @ParameterizedTest
    @CsvSource(delimiter = ':', textBlock = """
         8: jni0, jni0,        jni0, jni0, jni0,        jni0, jni0
         9: sl1,  sl1,         sl1,  sl1,  jni0,        sl1,  sl1
        10: sl1,  sl1,         sl1,  sl1,  jni0,        sl1,  sl1
        11: sl1,  sl1,         sl1,  sl1,  jni7,        sl1,  sl1
        13: sl1,  sl1,         sl1,  sl1,  jni7,        sl1,  sl1
        14: sl4,  sl4,         sl4,  sl4,  jni7,        sl4,  sl4
        15: sl4,  sl4,         sl4,  sl4,  jni7,        sl4,  sl4
        16: sl4,  jni7+aec+ns, sl4,  sl4,  jni7+agc+ns, sl4,  sl4
        """)
    void theChoiceFollowsLevelPreferenceAndFlags(int sdk, String expected) throws Exception {
        Child.runJvm(List.of("-Dtalvoryn.sdk=" + sdk), EngineChoiceTest.class, expected)
                .successfulOutput();
    }

    public static void main(String[] arguments) {
        assertEquals(List.of(arguments[0].split(", +")),
                WISHES.stream().map(EngineChoiceTest::outcome).toList());
    }

    private static String outcome(Wish wish) {
        List<String> names = List.of("aec", "agc", "ns");
        List<String> classes = List.of(AEC, AGC, NS);
        PhoneAudio.reset();
        for (String name : wish.offered.split(" ")) {
            PhoneAudio.offerEffects(classes.get(names.indexOf(name)));
        }
        Device.configure(wish.preference, wish.wanted.contains("aec"), wish.wanted.contains("agc"),
                wish.wanted.contains("ns"));
        Device.run(() -> {});

        StringBuilder outcome = new StringBuilder();
        for (String call : Device.calls(".*(Preset=|source=|setEnabled true).*")) {
            if (call.contains("setEnabled")) {
                outcome.append('+').append(names.get(classes.indexOf(call.split("\\.")[0])));
            } else {
                outcome.append(call.replaceAll(".*Preset=(\\d+)", "sl$1")
                                       .replaceAll(".*source=(\\d+).*", "jni$1"));
            }
        }
        return outcome.toString();
    }
}
