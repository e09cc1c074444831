package com.talvoryn.test;

import static com.talvoryn.test.Reflection.options;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;

import com.talvoryn.fieldstats.Events;
import com.talvoryn.host.PhoneAudio;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.List;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The options on their way into a record, and the field statistics on their way out of one. */
class ConversionsTest {
    @BeforeAll
    static void setUp() {
        VoipProbe.setUp();
    }

    @BeforeEach
    void useAPlainPhone() {
        PhoneAudio.reset();
        VoipProbe.setEnginePreference(0);
    }

    private static byte[] params(String fields) {
        return Records.with(ByteBuffer.allocate(106), fields);
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', textBlock = """
        ''                                                    | false | ''
        ''                                                    | true  | 0=01 4=02 8=40 12=40
        aec                                                   | true  | 0=01 4=02 8=40 12=40
        aec.offset=300 aec.length=128 aec.mode=2              | false | 8=2c01 12=80 16=02
        aec.algorithm=speex aec.length=5                      | true  | 0=01 4=01 8=40 12=05
        aec.algorithm=aec                                     | false | 0=01 4=02
        aec.algorithm=aecm                                    | false | 0=01 4=03
        aec.algorithm=echo_suppressor                         | false | 0=01 4=04
        aec.algorithm=other                                   | true  | 8=40 12=40
        agc.targetLevel=5 agc.compressionGain=6 agc.mode=2    | false | 25=01 29=020506
        agc.enableLimiter=true noiseSuppression.mode=3        | false | 25=01 32=01 33=01 37=03
        encode.complexity=300 encode.targetBitrate=-1         | false | 42=2c 46=ffffffff
        encode.enableConstantBitrate=true decode.gain=-5      | false | 43=01 50=fbffffff
        encode.enableDiscontinuousTransmission=true           | false | 44=01
        encode.forwardErrorCorrection=true                    | false | 45=01
        decode.forwardErrorCorrection=true                    | false | 54=01
        miscellaneous.enableComfortNoiseGeneration=false      | false | 59=01
        miscellaneous.enableComfortNoiseGeneration=true       | false | ''
        miscellaneous.enableHighPassFiltering=true            | false | 41=01
        audioRestrict.rate=8000 audioRestrict.encoding=opus   | false | 55=01
        audioRestrict.rate=48000                              | false | 55=02
        rateControl.disableRateControl=true                   | false | 92=01
        rateControl.framesPerPacket=259 rateControl.minRTT=4  | false | 93=03 94=04
        rateControl.maxRTT=5 rateControl.initBitrate=256      | false | 98=05 102=0001
        abTest.name=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAABBBBBBBBB  | false | 60=41414141414141414141414141414141414141414141414141414141414141
        """)
    void anOptionLandsInItsFieldAndNowhereElse(String settings, boolean defaults, String fields)
            throws Exception {
        assertArrayEquals(params(fields), VoipProbe.convertOptions(options(settings), defaults));
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', textBlock = """
        0 | true  | aec.algorithm=aec agc noiseSuppression                                   | 0 | 0=01 4=02 25=01 33=01
        0 | true  | aec.algorithm=aec aec.builtinEnabled=true agc                            | 1 | 0=02 25=01
        0 | true  | agc.builtinEnabled=true noiseSuppression.builtinEnabled=true             | 6 | 25=02 33=02
        0 | false | aec.algorithm=aec aec.builtinEnabled=true                                | 1 | 0=01 4=02
        1 | true  | ''                                                                       | 7 | 0=02 25=02 33=02
        1 | false | agc                                                                      | 7 | 25=01
        2 | true  | aec.algorithm=aec aec.builtinEnabled=true agc.builtinEnabled=true        | 3 | 0=01 4=02 25=01
        """)
    void thePlatformTakesOverWhereItIsWantedAndOffered(int preference, boolean offered, String settings,
            int wanted, String fields) throws Exception {
        VoipProbe.setEnginePreference(preference);
        if (offered) {
            PhoneAudio.offerEffects(
                    "AcousticEchoCanceler", "AutomaticGainControl", "NoiseSuppressor");
        }
        assertArrayEquals(params(fields), VoipProbe.convertOptions(options(settings), false));
        assertEquals(wanted, VoipProbe.wantedEffects());
    }

    @Test
    void aBadModeOrAForeignObjectFailsTheConversion() throws Exception {
        try (CapturedLog log = new CapturedLog()) {
            for (String setting : List.of("aec.mode=3", "agc.mode=-1", "noiseSuppression.mode=4")) {
                assertNull(VoipProbe.convertOptions(options(setting), false));
            }
            assertNull(VoipProbe.convertOptions(null, true));
            assertThrows(NoSuchFieldError.class, () -> VoipProbe.convertOptions("options", true));
            assertEquals(
                    List.of("e unrecognized value for voip options aec mode: 3",
                            "e unrecognized value for voip options agc mode: -1",
                            "e unrecognized value for voip options noise suppression mode: 4",
                            "e missing voip options class", "e missing voip options aec field id"),
                    log.lines());
        }
    }

    /** In the record's order. */
    private static final String STATISTICS = "callSide callResult callSetupErrorType "
            + "callServerNackErrorCode callTermReason callTransport callNetwork "
            + "callTransitionCount callRelayBindStatus callRelayCreateT callAgcMode callAecMode "
            + "callNsMode callT callSetupT callRingingT callOfferReceiptDelay callMinRtt "
            + "callMaxRtt callAvgRtt callTxPktLossPct callTxAvgBitrate callTxMinJitter "
            + "callTxMaxJitter callTxAvgJitter callTxMinLossPeriod callTxMaxLossPeriod "
            + "callTxAvgLossPeriod callRxPktLossPct callRxAvgBitrate callRxMinJitter "
            + "callRxMaxJitter callRxAvgJitter callRxMinLossPeriod callRxMaxLossPeriod "
            + "callRxAvgLossPeriod callStartFuncT callEndFuncT callAcceptFuncT callRejectFuncT "
            + "callSoundPortFuncT avgEncodeTimeT avgTargetBitrate txBytes encoderCompStepdowns "
            + "callTestBucket jbAvgDelay jbMinDelay jbMaxDelay jbEmpties jbDiscards "
            + "callRelayServer rcMinrtt rcMaxrtt";

    @Test
    void everyStatisticLandsInItsFieldUnlessTheCallLacksIt() throws Exception {
        ByteBuffer full = ByteBuffer.allocate(480).order(ByteOrder.LITTLE_ENDIAN);
        ByteBuffer empty = ByteBuffer.allocate(480).order(ByteOrder.LITTLE_ENDIAN);
        List<String> names = List.of(STATISTICS.split(" "));
        for (String name : names) {
            if (Events.Call.class.getField(name).getType() == String.class) {
                full.put(String.format("%-32s", name).getBytes());
                empty.put(new byte[32]);
            } else {
                full.putDouble(names.indexOf(name));
                empty.putDouble(name.startsWith("rc") ? 0 : Double.NaN);
            }
        }

        Events.Call stats = VoipProbe.convertFieldStats(full.array());
        assertEquals(names.size(), Events.Call.class.getFields().length);
        for (String name : names) {
            Object value = Events.Call.class.getField(name).get(stats);
            assertEquals(value instanceof String ? String.format("%-32s", name)
                                                 : (Object) (double) names.indexOf(name),
                    value, name);
        }
        assertEquals("", Reflection.describe(VoipProbe.convertFieldStats(empty.array())));
    }

    @Test
    void theTrafficTableShowsEachFigureOfTheStreamInItsPlace() {
        int[] tx = {51200, 640, 7, 12500}; // bytes, packets, lost, mean jitter in us
        int[] rx = {30720, 610, 23, 4250};
        double seconds = 12.5;
        String[] lines = VoipProbe.trafficTable(tx, rx, 86700, seconds).split("\n");
        assertEquals(6, lines.length);
        assertEquals(List.of("KB", "pkts", "lost", "jitter", "kbps"), cells(lines[0]));
        for (int row = 0; row < 2; ++row) {
            int[] stream = row == 0 ? tx : rx;
            List<String> cells = cells(lines[1 + row]);
            assertEquals(row == 0 ? "Tx:" : "Rx:", cells.get(0));
            assertEquals(stream[0] / 1024.0, Double.parseDouble(cells.get(1)), 0.005, "KB");
            assertEquals(stream[1], Integer.parseInt(cells.get(2)), "pkts");
            assertEquals(stream[2], Integer.parseInt(cells.get(3)), "lost");
            assertEquals(
                    stream[3] / 1000.0, Double.parseDouble(cells.get(4)), 0.05, "jitter in ms");
            assertEquals(stream[0] * 8 / 1000.0 / seconds, Double.parseDouble(cells.get(5)), 0.05,
                    "kbps");
        }
        assertEquals(List.of("RTT", "delay:"), cells(lines[3]).subList(0, 2));
        assertEquals(86.7, Double.parseDouble(cells(lines[3]).get(2).replace("ms", "")), 0.05);
        assertEquals("T: 192.0.2.1:3478 (udp relay)", lines[4]);
        assertEquals("F: 198.51.100.7:40000 (peer)", lines[5]);
    }

    private static List<String> cells(String line) {
        return List.of(line.trim().split("\\s+"));
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', textBlock = """
        102400 | 77 | 10.5 | 'Tx:  100.00      77       0     0.0    78.0'
        2000   | 3  | 0    | 'Tx:    1.95       3       0     0.0     0.0'
        """)
    void aTrafficRowShowsKilobytesAndKilobitsPerSecond(
            int bytes, int packets, double seconds, String row) {
        assertEquals(row + "\n", VoipProbe.trafficRow(bytes, packets, seconds));
    }
}
