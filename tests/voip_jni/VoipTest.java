package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.talvoryn.Voip;
import com.talvoryn.Voip.CallState;
import com.talvoryn.VoipEventCallback;
import com.talvoryn.example.DiffieHellman;
import com.talvoryn.example.Message;
import com.talvoryn.example.Signaling;
import com.talvoryn.protocol.VoipOptions;
import com.talvoryn.util.TalvorynLibLoader;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.stream.IntStream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The native methods of the real library, on one phone whose peer and relay never answer. */
class VoipTest {
    /** The discard port of this machine. */
    private static final byte[] ENDPOINT = {127, 0, 0, 1, 0, 9};
    private static final String HANDED_OVER = "tl_call_handle_incoming_signaling_msg=";

    private final CapturedLog log = new CapturedLog();
    private final List<Message> sent = new CopyOnWriteArrayList<>();
    private final List<String> events = new CopyOnWriteArrayList<>();

    @BeforeEach
    void register() {
        TalvorynLibLoader.load();
        Voip.nativeRegisterSignalingCallback(new Signaling(sent::add));
        Voip.nativeRegisterEventCallback(
                Reflection.spy(VoipEventCallback.class, (event, values) -> {
                    events.add(event.getName() + Arrays.toString(values));
                    return null;
                }));
    }

    @AfterEach
    void hangUp() {
        Voip.endCall();
        log.close();
    }

    /** Values that each message takes as they are. The call id is the third. */
    private static Object[] validArguments(Method method) {
        Map<Class<?>, Object> values = Map.of(String.class, "id", int.class, 16000, boolean.class,
                true, int[].class, new int[] {16000}, byte[].class, ENDPOINT, byte[][].class,
                new byte[][] {ENDPOINT}, VoipOptions.class, new VoipOptions());
        Object[] arguments = Arrays.stream(method.getParameterTypes()).map(values::get).toArray();
        if (method.getName().equals("nativeHandleCallOffer")) {
            arguments[9] = new byte[16];
            arguments[10] = new byte[30];
        } else if (method.getName().equals("nativeHandleCallOfferAck")) {
            arguments[3] = 0;
        }
        return arguments;
    }

    private static byte[][] endpoints(int count) {
        byte[][] list = new byte[count][];
        Arrays.fill(list, ENDPOINT);
        return list;
    }

    /** "null", a length, or for a list of endpoints "one of" and the length of that one. */
    private static Object shaped(Class<?> type, String shape) {
        if (shape.equals("null")) {
            return null;
        } else if (shape.startsWith("one of ")) {
            return new byte[][] {(byte[]) shaped(byte[].class, shape.substring(7))};
        }
        int length = Integer.parseInt(shape);
        if (type == String.class) {
            return "x".repeat(length);
        } else if (type == byte[].class) {
            return Arrays.copyOf(ENDPOINT, length);
        }
        return type == int[].class ? new int[length] : endpoints(length);
    }

    private static Method message(String name) {
        return Arrays.stream(Voip.class.getMethods())
                .filter(method -> method.getName().equals("nativeHandleCall" + name))
                .findAny()
                .orElseThrow();
    }

    /** Hands in a valid message, but for changes such as "5=null,6=9". */
    private static void handIn(String name, String changes) throws Throwable {
        Method method = message(name);
        Object[] arguments = validArguments(method);
        for (String change : changes.isEmpty() ? new String[0] : changes.split(",")) {
            int index = Integer.parseInt(change.split("=")[0]);
            arguments[index] = shaped(method.getParameterTypes()[index], change.split("=")[1]);
        }
        try {
            method.invoke(null, arguments);
        } catch (InvocationTargetException e) {
            throw e.getCause();
        }
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', textBlock = """
        Offer          | 0=null        | error during common header construction for offer
        Offer          | 4=null        | error during sampling rate list construction for offer
        Offer          | 5=9,6=9       | error during transport candidates construction for offer
        Offer          | 5=one of 5    | error during transport candidates construction for offer
        Offer          | 7=0           | no relay token provided for offer
        Offer          | 7=9           | relay list length exceeds kMaxRelays
        Offer          | 7=one of 129  | error during relay token construction for offer
        Offer          | 8=one of 7    | error during relay address construction for offer
        Offer          | 8=9           | error during relay address construction for offer
        Offer          | 9=33          | error during p2p key copy for offer
        Offer          | 10=257        | error during srtp key copy for offer
        Offer          | 11=null       | error during voip option conversion for offer
        OfferAck       | 4=0           | no relay token provided for offer
        OfferAck       | 4=one of null | error during relay token construction for offer ack
        OfferAck       | 5=null        | error during relay address construction for offer ack
        OfferAccept    | 6=null        | error during transport candidates construction for offer accept
        OfferAccept    | 9=5           | error during relay address construction for offer accept
        OfferPreAccept | 5=null        | error during srtp key copy for offer accept
        Transport      | 3=one of null | error during transport candidates construction for offer
        RelayLatency   | 3=3,4=2       | endpoints size (3) and latencies size (2) do not match
        RelayLatency   | 3=9,4=9       | error during relay latency list construction for relay latency
        RelayLatency   | 3=one of 4    | error during relay latency list construction for relay latency
        RelayElection  | 3=null        | error during relay address construction for relay election
        """)
    void aMalformedMessageIsLoggedAndDropped(String name, String changes, String error)
            throws Throwable {
        handIn(name, changes);
        assertTrue(log.errors().contains("e " + error), log::toString);
        assertFalse(log.contains(HANDED_OVER));
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', textBlock = """
        Offer       | 0=100,2=31,5=8,6=8,7=8,8=8,9=32,10=256
        Offer       | 5=0,6=0,7=one of 128,8=0
        OfferAccept | 9=null
        OfferReject | 3=null
        """)
    void aMessageAtItsLimitsIsHandedOver(String name, String changes) throws Throwable {
        handIn(name, changes);
        assertTrue(log.contains(HANDED_OVER), log::toString);
    }

    @Test
    void onlyABadCallIdUnevenCandidatesAndAnEmptyTokenThrow() {
        assertEquals("call id is null",
                assertThrows(NullPointerException.class, () -> handIn("Terminate", "2=null"))
                        .getMessage());
        assertEquals("call id is too long",
                assertThrows(IllegalArgumentException.class, () -> handIn("OfferReceipt", "2=32"))
                        .getMessage());
        assertEquals("endpoints and priorities differ in length",
                assertThrows(IllegalArgumentException.class, () -> handIn("Transport", "3=3,4=2"))
                        .getMessage());
        for (String[] emptyToken :
                new String[][] {{"Offer", "7=one of 0"}, {"OfferAck", "4=one of 0"}}) {
            assertEquals("relay token is empty",
                    assertThrows(IllegalArgumentException.class,
                            () -> handIn(emptyToken[0], emptyToken[1]))
                            .getMessage());
        }
        assertFalse(log.contains(HANDED_OVER));
    }

    // A longer id would be refused in every message of the call.
    @ParameterizedTest
    @CsvSource({"cccccccccccccccccccccccccccccccc", "123e4567-e89b-12d3-a456-426614174000", "çççççççççççççççç"})
    void aCallIdThatNoMessageCouldCarryIsRefused(String callId) {
        assertEquals("call id is too long",
                assertThrows(IllegalArgumentException.class, () -> Voip.startCall(callId, "bob"))
                        .getMessage());
        assertEquals(CallState.NONE, Voip.getCurrentCallState());
        assertTrue(sent.isEmpty(), sent::toString);
    }

    private static List<Object> oddValues(Class<?> type) {
        List<Object> values = new ArrayList<>();
        if (type.isPrimitive()) {
            return type == int.class ? List.of(0, -1, Integer.MAX_VALUE) : List.of(false);
        }
        values.add(null);
        if (List.of(String.class, byte[].class, int[].class, byte[][].class).contains(type)) {
            values.addAll(List.of(shaped(type, "0"), shaped(type, "70000")));
        }
        if (type == byte[][].class) {
            for (String shape : List.of("null", "0", "70000")) {
                values.add(shaped(type, "one of " + shape));
            }
        }
        return values;
    }

    @ParameterizedTest
    @CsvSource({"NONE", "CALLING", "RECEIVED_CALL"})
    void noArgumentBringsANativeMethodDown(CallState state) throws Throwable {
        int methods = 0;
        for (Method method : Voip.class.getMethods()) {
            if (method.getDeclaringClass() != Voip.class
                    || !Modifier.isNative(method.getModifiers())) {
                continue;
            }
            methods++;
            survive(state, method, validArguments(method));
            for (int i = 0; i < method.getParameterCount(); i++) {
                for (Object value : oddValues(method.getParameterTypes()[i])) {
                    Object[] arguments = validArguments(method);
                    arguments[i] = value;
                    survive(state, method, arguments);
                }
            }
        }
        assertEquals(40, methods);
        Voip.setAudioEnginePreference(Voip.AUDIO_ENGINE_AUTOMATIC);
    }

    private void survive(CallState state, Method method, Object[] arguments) throws Throwable {
        register();
        if (state == CallState.CALLING) {
            Voip.startCall("id", "id");
        } else if (state == CallState.RECEIVED_CALL) {
            handIn("Offer", "");
        }
        assertEquals(state, Voip.getCurrentCallState());
        try {
            method.invoke(null, arguments);
        } catch (InvocationTargetException e) {
            // The crash guard would throw an Error.
            assertTrue(
                    e.getCause() instanceof RuntimeException, () -> method + ": " + e.getCause());
        }
        Voip.endCall();
    }

    @Test
    void theQueriesFollowTheCall() throws Throwable {
        assertNull(Voip.getPeerJid());
        assertNull(Voip.getCurrentCallId());
        assertNull(Voip.getCallInfo());
        assertNull(Voip.getCallFieldStats());
        assertEquals("not in active call",
                assertThrows(IllegalStateException.class, Voip::isCaller).getMessage());

        Voip.startCall("ç".repeat(15) + "c", "böb");
        assertEquals("ç".repeat(15) + "c", Voip.getCurrentCallId());
        assertEquals("böb", Voip.getPeerJid());
        assertTrue(Voip.isCaller());
        assertEquals(-1, Voip.getCallInfo().activeDuration);
        Thread.sleep(20);
        assertTrue(Voip.getElapsedTimeSinceCallStarts() >= 20);
        assertThrows(IllegalStateException.class, Voip::getCallActiveTime);
        assertFalse(Voip.checkStreamStatistics());
        assertFalse(Voip.startCallRecording(new Voip.RecordingInfo[0]));
        assertTrue(Voip.getStreamStatistics().matches("(?s)..:..:.. ACTION start call\n.*"));
        Voip.endCall();

        handIn("Offer", "0=100");
        assertEquals("x".repeat(63), Voip.getPeerJid());
        assertFalse(Voip.isCaller());
    }

    @Test
    void aRefusalNeedsNoTokensAndAReasonIsCut() throws Throwable {
        for (byte[][] none : new byte[][][] {new byte[0][], null}) {
            Voip.startCall("id", "id");
            Voip.nativeHandleCallOfferAck(
                    "id", null, "id", 403, none, none, new VoipOptions(), true);
            assertEquals(List.of("callOfferNacked[403]"),
                    events.stream().filter(e -> e.startsWith("callOfferNacked")).toList());
            events.clear();
            Voip.endCall();
        }
        Voip.startCall("id", "id");
        handIn("OfferReject", "3=200");
        assertTrue(events.contains("callRejectReceived["
                           + "x".repeat(127) + "]"),
                events::toString);
    }

    @Test
    void anAcceptBringsThePeersRelayAndItsLatency() throws Throwable {
        Voip.startCall("id", "id");
        Method accept = message("OfferAccept");
        Object[] arguments = validArguments(accept);
        arguments[7] = new byte[16];
        arguments[8] = new byte[30];
        arguments[10] = 77;
        accept.invoke(null, arguments);
        assertTrue(log.contains("Accept has elected relay info: (100007f: 2304, lat: 77)"),
                log::toString);
    }

    @Test
    void theDeviceMayRecordAtNoRateOrAtMoreThanThereIsRoomFor() throws Throwable {
        int[] usual = Voip.JNIUtils.findAvailableAudioSamplingRate();
        try {
            Voip.JNIUtils.setAvailableAudioSamplingRates();
            handIn("Offer", "");
            assertTrue(events.contains("NoSamplingRatesForAudioRecord[]"));
            Voip.endCall();

            Voip.JNIUtils.setAvailableAudioSamplingRates(
                    IntStream.rangeClosed(1, 30).map(i -> 1100 * i).toArray());
            handIn("Offer", "");
            assertTrue(log.contains("default_sampling_rate 22000"), log::toString);
        } finally {
            Voip.JNIUtils.setAvailableAudioSamplingRates(usual);
        }
    }

    @Test
    void theAppMayHangUpFromInsideACallback() {
        Voip.nativeRegisterSignalingCallback(new Signaling(message -> {
            sent.add(message);
            Voip.endCall();
        }));
        Voip.startCall("id", "bob");
        assertEquals(CallState.NONE, Voip.getCurrentCallState());
        assertEquals("timeout", sent.get(1).text("reason"));
    }

    @Test
    void aKeyAgreementIsLetGoAfterTheCryptoCallbackHasGone() {
        Voip.nativeRegisterCryptoCallback(new DiffieHellman());
        Voip.startCall("id", "bob");
        Voip.endCall();
        Resources before = Resources.count();
        for (int call = 0; call < 5; call++) {
            Voip.nativeRegisterCryptoCallback(new DiffieHellman());
            Voip.startCall("id", "bob");
            Voip.nativeUnregisterCryptoCallback();
            Voip.endCall();
        }
        // Each offered a public value, whose agreement stayed with the app's object.
        assertEquals(List.of(192, 192, 192, 192, 192, 192),
                sent.stream()
                        .filter(m -> m.text("type").equals("offer"))
                        .map(m -> m.bytes("srtpKey").length)
                        .toList());
        before.awaitNoMore();
    }

    @Test
    void aCallEndsEvenWhenThePeerCannotBeTold() {
        Voip.startCall("id", "bob");
        Voip.nativeUnregisterSignalingCallback();
        Voip.endCall();
        assertEquals(CallState.NONE, Voip.getCurrentCallState());
        assertTrue(log.errors().contains("e error ending call"));
        assertEquals(List.of("offer"), sent.stream().map(m -> m.text("type")).toList());
    }

    @Test
    void aCommandWithoutACallOnlyLogs() {
        Voip.onNetworkChange();
        Voip.acceptCall();
        Voip.muteCall(true);
        Voip.setPeerAudioStreamPause(1);
        Voip.nativeRegisterEventCallback(null);
        Voip.startCall(null, "bob");
        assertEquals(List.of("e error accepting call", "e error setting mute flag on call",
                             "e error notifying voip stack to change peer audio pause state: "
                                     + "ERROR: Call not active",
                             "e error creating global reference to the event callback",
                             "e error extracting utf characters from java call id string during "
                                     + "start call"),
                log.errors());
        assertEquals(List.of("callAcceptFailed[]"), events);
    }
}
