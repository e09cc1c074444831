package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.talvoryn.Voip;
import com.talvoryn.VoipCryptoCallback;
import com.talvoryn.VoipEventCallback;
import com.talvoryn.VoipSignalingCallback;
import java.lang.ref.WeakReference;
import java.lang.reflect.Method;
import java.math.BigInteger;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.IntFunction;
import java.util.stream.Collectors;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** From call control's events, records and requests to the app's methods. */
class CallbacksTest {
    private static final int STATE_CHANGED = 13;
    private static final int CALL_ENDING = 35;
    private static final int BUFFER_FILLED = 36;
    private static final int CAPTURE_ENDED = 37;

    private static final String METHODS_BY_EVENT = "callOfferSent callOfferReceived "
            + "callOfferAckedWithRelayInfo callOfferNacked callAcceptFailed callAcceptSent "
            + "callAcceptReceived callTerminateReceived callRejectReceived audioStreamStarted "
            + "p2pNegotiationSuccess relayCreateSuccess callStateChanged p2pNegotaitionFailed "
            + "mediaStreamError audioInitError NoSamplingRatesForAudioRecord sendOfferFailed "
            + "handleOfferFailed sendAcceptFailed handleAcceptFailed willCreateSoundPort "
            + "soundPortCreateFailed transportCandSendFailed p2pTransportCreateFailed "
            + "p2pTransportMediaCreateFailed p2pTransportStartFailed p2pTransportRestartSuccess "
            + "missingRelayInfo errorGatheringHostCandidates mediaStreamStartError "
            + "incompatibleSrtpKeyExchange relayLatencySendFailed relayElectionSendFailed "
            + "callEnding callCaptureBufferFilled callCaptureEnded rxTimeout txTimeout "
            + "rxTrafficStarted rxTrafficStopped rtcpPacketReceived relayBindsFailed "
            + "soundPortCreated";

    private final CapturedLog log = new CapturedLog();
    private final List<String> calls = new ArrayList<>();
    private IntFunction<byte[]> buffers = byte[] ::new;

    @BeforeAll
    static void setUp() {
        VoipProbe.setUp();
    }

    @AfterEach
    void stopLogging() {
        log.close();
    }

    private Object note(Method method, Object[] arguments) {
        if (method.getName().equals("getByteBuffer")) {
            return buffers.apply((int) arguments[0]);
        }
        calls.add(Arrays.stream(arguments)
                          .map(Reflection::describe)
                          .collect(Collectors.joining("; ", method.getName() + "(", ")")));
        return null;
    }

    private void spyOn(Class<?> callback) {
        VoipProbe.register(Reflection.spy(callback, this::note));
    }

    @Test
    void everyEventReachesItsMethod() {
        spyOn(VoipEventCallback.class);
        VoipProbe.setRecordingInfos(new Voip.RecordingInfo[0]);
        for (int event = 0; event <= 45; event++) {
            VoipProbe.raise(event, 3);
        }

        assertEquals(METHODS_BY_EVENT,
                calls.stream().map(call -> call.split("\\(")[0]).collect(Collectors.joining(" ")));
        assertEquals("callOfferNacked(-403)", calls.get(3));
        assertEquals("callRejectReceived(busy)", calls.get(8));
        assertEquals("callStateChanged(ACCEPT_RECEIVED; state=ACTIVE callId="
                        + "c".repeat(32) + " peerJid=bob isCaller=true endedLocally=false "
                        + "localAudioPaused=true peerAudioPaused=false activeSince=5000000000007 "
                        + "activeDuration=-1 bytesSent=4000000000 bytesReceived=9)",
                calls.get(STATE_CHANGED - 1));

        assertEquals(42, log.lines().stream().filter(l -> l.startsWith("i voip event id")).count());
        assertFalse(log.contains("rtcpPacketReceived") || log.contains("BufferFilled"));
        assertEquals(List.of("e unknown event: 0", "e unknown event: 45"), log.errors());
    }

    @Test
    void recordedAudioComesWithTheRecordingInfosUntilTheCallEnds() {
        spyOn(VoipEventCallback.class);
        VoipProbe.setRecordingInfos(new Voip.RecordingInfo[1]);
        buffers = size -> new byte[size + 1];
        VoipProbe.raise(BUFFER_FILLED, 3);
        VoipProbe.raise(BUFFER_FILLED, 0);
        buffers = size -> new byte[size - 1];
        VoipProbe.raise(BUFFER_FILLED, 3);
        buffers = size -> null;
        VoipProbe.raise(BUFFER_FILLED, 2);
        int made = VoipProbe.arraysMade();
        int freed = VoipProbe.arraysFreed();
        VoipProbe.raise(CAPTURE_ENDED, 0);
        VoipProbe.raise(CALL_ENDING, 0);
        VoipProbe.raise(CAPTURE_ENDED, 0);
        // Each tap's buffer comes back with its last event, which frees it.
        assertEquals(made + 2, VoipProbe.arraysMade());
        assertEquals(freed + 2, VoipProbe.arraysFreed());

        assertEquals(List.of("callCaptureBufferFilled(RAW_CAPTURED; [1, 2, 3, 0]; 3; [null])",
                             "callCaptureEnded(RAW_CAPTURED; [null])", "callEnding()",
                             "callCaptureEnded(RAW_CAPTURED; null)"),
                calls);
        assertEquals(List.of("e can not allocate byte buffer with size 3",
                             "e can not allocate byte buffer with size 2"),
                log.errors());
    }

    /** A record for the call "id" and the peer "bob". */
    private static byte[] record(int type, String fields) {
        ByteBuffer record = ByteBuffer.allocate(1666).put((byte) type);
        return Records.with(record.put(1, "id".getBytes()).put(33, "bob".getBytes()), fields);
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', textBlock = """
        1  | 97=03 101=0a0b0c 357=02 361=0d0e 393=01 397=017f0000010d16ff | sendOffer(id; bob; true; [[127, 0, 0, 1, 13, 22]]; [255]; [13]; [10, 11])
        1  | 97=01                             | sendOffer(id; bob; false; []; []; []; [])
        3  | 97=07 101=0a 357=01 361=0d 393=01 | sendAccept(id; bob; opus; 24000; []; []; [13]; [10]; null; 0)
        3  | 97=08 458=0d162a                  | sendAccept(id; bob; opus; 8000; []; []; []; []; [0, 0, 0, 0, 13, 22]; 42)
        12 | 97=03 101=0a 357=01               | sendPreAccept(id; bob; opus; 16000; [10])
        4  | 97=00                             | sendReject(id; bob; null)
        4  | 97=62757379                       | sendReject(id; bob; busy)
        5  | 97=6c617465                       | sendTerminate(id; bob; late)
        6  | 97=020102030405060711121314151617 | sendTransport(id; bob; [[1, 2, 3, 4, 5, 6], [17, 18, 19, 20, 21, 22]]; [7, 23])
        8  | 97=010102030405060001             | sendRelayLatencies(id; bob; [[1, 2, 3, 4, 5, 6]]; [256])
        9  | 97=0102030405060001               | sendRelayElection(id; bob; [1, 2, 3, 4, 5, 6]; 256)
        """)
    void everyRecordReachesItsMethod(int type, String fields, String call) {
        spyOn(VoipSignalingCallback.class);
        // Often enough for the JNI checker to notice a local reference that is left behind.
        assertEquals(0, VoipProbe.send(record(type, fields), 100));
        assertEquals(List.of(call), calls.stream().distinct().toList());
    }

    @Test
    void whatTheAppLacksOrThrowsGoesNoFurtherThanTheLog() {
        VoipProbe.register(new Object());
        VoipProbe.raise(1, 0);
        VoipProbe.raise(BUFFER_FILLED, 3);
        assertEquals(0, VoipProbe.send(record(4, "97=00"), 1));
        assertEquals(0, VoipProbe.send(record(7, "97=00"), 1));
        assertNull(VoipProbe.agreeOnKey(192, 192));
        assertNull(VoipProbe.threeRandomBytes());

        for (Class<?> type : List.of(VoipEventCallback.class, VoipSignalingCallback.class,
                     VoipCryptoCallback.class)) {
            VoipProbe.register(
                    Reflection.spy(type, (method, values) -> { throw new Error("oops"); }));
            if (type == VoipEventCallback.class) {
                VoipProbe.raise(STATE_CHANGED, 0);
            } else if (type == VoipSignalingCallback.class) {
                assertEquals(0, VoipProbe.send(record(4, "97=00"), 1));
            } else {
                assertNull(VoipProbe.threeRandomBytes());
            }
        }

        assertEquals(List.of("e missing event callback method: callOfferSent",
                             "e can not find the method for getByteBuffer: getByteBuffer",
                             "e unknown signaling callback type: 7",
                             "e unable to find generateDiffieHellmanSharedPublicKey method",
                             "e missing generateRandomBytes method",
                             "e exception in callStateChanged: java.lang.Error: oops",
                             "e exception in sendReject: java.lang.Error: oops",
                             "e exception in generateRandomBytes: java.lang.Error: oops"),
                log.errors());
    }

    /** Its public value is all 2, and its secret the peer's value times the private 3. */
    private static class ToyCrypto implements VoipCryptoCallback {
        byte[] randomBytes = {7, 8, 9, 10};
        Runnable whileDeriving = () -> {};
        WeakReference<BigInteger> agreement;

        @Override
        public BigInteger generateDiffieHellmanSharedPublicKey(byte[] publicValue) {
            Arrays.fill(publicValue, (byte) 2);
            BigInteger three = new BigInteger("3");
            agreement = new WeakReference<>(three);
            return three;
        }

        @Override
        public boolean generateDiffieHellmanSymmetricKey(BigInteger own, byte[] peer, byte[] out) {
            whileDeriving.run();
            for (int i = 0; i < out.length; i++) {
                out[i] = (byte) (peer[i] * own.intValue());
            }
            return true;
        }

        @Override
        public byte[] generateRandomBytes(int count) {
            return randomBytes;
        }
    }

    @Test
    void keysComeFromTheAppOrNotAtAll() {
        ToyCrypto crypto = new ToyCrypto();
        VoipProbe.register(crypto);
        assertArrayEquals("\6".repeat(192).getBytes(), VoipProbe.agreeOnKey(192, 256));
        System.gc();
        assertNull(crypto.agreement.get());

        assertArrayEquals(new byte[] {7, 8, 9}, VoipProbe.threeRandomBytes());
        crypto.randomBytes = new byte[2];
        assertNull(VoipProbe.threeRandomBytes());

        assertNull(VoipProbe.agreeOnKey(191, 192));
        assertNull(VoipProbe.agreeOnKey(191, 191));
        crypto.whileDeriving = () -> {
            throw new Error("oops");
        };
        assertNull(VoipProbe.agreeOnKey(192, 192));
        assertEquals(
                List.of("e unexpected peer public key size: 191",
                        "e symmetric key buffer has insufficient space",
                        "e exception in generateDiffieHellmanSymmetricKey: java.lang.Error: oops",
                        "e symmetric key generation failed"),
                log.errors());
    }

    /** The JNI checker is the judge: it knows a deleted reference, and too many local ones. */
    @Test
    void theAppMayReplaceItsObjectsWhileANativeThreadCallsThem() throws InterruptedException {
        AtomicInteger heard = new AtomicInteger();
        Runnable replace = () -> {
            VoipProbe.setRecordingInfos(new Voip.RecordingInfo[1]);
            VoipProbe.register(Reflection.spy(VoipEventCallback.class, (method, values) -> {
                heard.incrementAndGet();
                return new byte[3];
            }));
        };
        replace.run();
        Thread raiser = new Thread(() -> VoipProbe.raiseAllOnNativeThread(100));
        raiser.start();
        while (raiser.isAlive()) {
            replace.run();
        }
        assertEquals(100 * 45, heard.get());
        assertTrue(log.errors().stream().allMatch("e unknown event: 0" ::equals));
    }
}
