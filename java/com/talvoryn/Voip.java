package com.talvoryn;

import com.talvoryn.fieldstats.Events;
import com.talvoryn.protocol.VoipOptions;
import com.talvoryn.util.TalvorynLibLoader;
import java.io.OutputStream;
import java.util.Arrays;

/**
 * One-to-one voice calls, one at a time.
 *
 * <p>The app loads the library with {@link TalvorynLibLoader#load} and registers its three
 * callbacks. It carries each message of {@link VoipSignalingCallback} to the peer over its own
 * secure connection, and gives each message that arrives to the matching {@code nativeHandle}
 * method. The library sends the audio itself.
 *
 * <p><b>During a call the app must call {@link #checkStreamStatistics} regularly</b>, about once a
 * second. Nothing else watches the call: without it no timeout is ever raised, and an audio device
 * that fails to start is not restarted.
 *
 * <p>Any thread may call any method, from inside a callback too. Queries always answer there. A
 * command is carried out, or refused where it cannot be, as on an audio thread. Commands report a
 * failure to the log and through events, never by throwing; a native crash inside a command or a
 * {@code nativeHandle} method is thrown as an {@link Error}.
 *
 * <p>An <i>endpoint</i> is 6 bytes: an IPv4 address and a port, in network order. A list has at
 * most 8 entries.
 */
public final class Voip {
    public enum CallState {
        NONE,
        /** The offer is out. */
        CALLING,
        /** Ringing: accept or reject. */
        RECEIVED_CALL,
        /** This side has answered, and is looking for a path to the caller. */
        ACCEPT_SENT,
        /** The peer has answered, and this side is looking for a path to it. */
        ACCEPT_RECEIVED,
        /** Audio flows. */
        ACTIVE
    }

    /** The points at which a call can be recorded. */
    public enum DebugTapType {
        /** The peer's voice. */
        RECEIVED_AND_DECODED,
        /** The microphone, after echo cancellation, gain control and noise suppression. */
        CAPTURED_AND_POST_PROCESSED,
        /** Never recorded. */
        OUTGOING_ENCODED,
        /** The microphone, as the device delivered it. */
        RAW_CAPTURED
    }

    /** A snapshot of the call. */
    public static final class CallInfo {
        public final CallState state;
        public final String callId;
        public final String peerJid;
        public final boolean isCaller;
        /** Whether this side hung up or rejected. */
        public final boolean endedLocally;
        public final boolean localAudioPaused;
        public final boolean peerAudioPaused;
        /** When the call became active, in ms since 1970; 0 unless it is active. */
        public final long activeSince;
        /** How long it has been active, in ms; -1 unless it is. Starts over after a day. */
        public final long activeDuration;
        /** As of the last {@link #checkStreamStatistics}. */
        public final long bytesSent;
        public final long bytesReceived;

        public CallInfo(CallState state, String callId, String peerJid, boolean isCaller,
                boolean endedLocally, boolean localAudioPaused, boolean peerAudioPaused,
                long activeSince, long activeDuration, long bytesSent, long bytesReceived) {
            this.state = state;
            this.callId = callId;
            this.peerJid = peerJid;
            this.isCaller = isCaller;
            this.endedLocally = endedLocally;
            this.localAudioPaused = localAudioPaused;
            this.peerAudioPaused = peerAudioPaused;
            this.activeSince = activeSince;
            this.activeDuration = activeDuration;
            this.bytesSent = bytesSent;
            this.bytesReceived = bytesReceived;
        }
    }

    /** Where the app puts one tap's recording. The library only hands it back, with the audio. */
    public static final class RecordingInfo {
        public final DebugTapType tap;
        public final OutputStream output;

        public RecordingInfo(DebugTapType tap, OutputStream output) {
            this.tap = tap;
            this.output = output;
        }
    }

    /** What the library asks about the device. */
    public static final class JNIUtils {
        private static volatile int[] samplingRates = {8000, 16000, 24000, 44100, 48000};

        private JNIUtils() {}

        /**
         * Names the rates at which this device can record, in Hz: those for which {@code
         * AudioRecord.getMinBufferSize} gives a size. Until then all the usual ones are assumed.
         */
        public static void setAvailableAudioSamplingRates(int... rates) {
            int[] ascending = rates.clone();
            Arrays.sort(ascending);
            samplingRates = ascending;
        }

        /** Called once for each call, on the thread that hands in its offer or the server's ack. */
        public static int[] findAvailableAudioSamplingRate() {
            return samplingRates.clone();
        }
    }

    public static final int NETWORK_CELLULAR = 1;
    public static final int NETWORK_WIFI = 2;
    public static final int NETWORK_NONE = 3;

    public static final int AUDIO_ENGINE_AUTOMATIC = 0;
    /** {@code AudioTrack} and {@code AudioRecord}, with whichever effects the platform offers. */
    public static final int AUDIO_ENGINE_JNI = 1;
    public static final int AUDIO_ENGINE_OPENSL_ES = 2;

    private Voip() {}

    // Callbacks. A new one takes the place of the one before; null changes nothing. A callback
    // that is running on another thread may finish after its object was unregistered.

    /** Without one, the SRTP keys themselves travel in the signaling messages. */
    public static native void nativeRegisterCryptoCallback(VoipCryptoCallback callback);

    public static native void nativeRegisterEventCallback(VoipEventCallback callback);

    public static native void nativeRegisterSignalingCallback(VoipSignalingCallback callback);

    public static native void nativeUnregisterCryptoCallback();

    public static native void nativeUnregisterEventCallback();

    public static native void nativeUnregisterSignalingCallback();

    // Commands.

    /**
     * @param callId new for each call, and at most 31 bytes, which is all that the peer takes
     * @param peerJid at most 63 bytes
     * @throws IllegalArgumentException for a call id longer than 31 bytes
     */
    public static native void startCall(String callId, String peerJid);

    /**
     * Hangs up, even when the peer cannot be told. A call that was rejected, refused by the server
     * or has timed out also stays until this is called.
     */
    public static native void endCall();

    public static native void acceptCall();

    public static native void rejectCall();

    /** Sends silence in place of the microphone. */
    public static native void muteCall(boolean mute);

    /** Asks the audio device, which declines: the app routes audio with {@code AudioManager}. */
    public static native void setSpeakerOn(boolean on);

    /** With 0, the calls from now on go by relay only. */
    public static native void setP2PEnabled(int enabled);

    /** Finds new paths to the peer, after the device's address has changed. */
    public static native void onNetworkChange();

    /** One of the {@code NETWORK} constants, for the field statistics of the running call. */
    public static native void setNetworkMedium(int medium);

    /** One of the {@code AUDIO_ENGINE} constants, for the calls from now on. */
    public static native void setAudioEnginePreference(int preference);

    /**
     * With 1, lets go of the microphone and the speaker; with any other value takes them again.
     * What the peer says meanwhile is dropped, so that it is heard as promptly after the pause as
     * before it.
     */
    public static native void setAudioStreamPause(int pause);

    /** Unless 0, the peer has paused its audio, and its silence is no reason for a timeout. */
    public static native void setPeerAudioStreamPause(int paused);

    // Queries.

    public static native CallState getCurrentCallState();

    /** Null without a call. */
    public static native String getPeerJid();

    /** Null without a call. */
    public static native String getCurrentCallId();

    /** Null without a call. */
    public static native CallInfo getCallInfo();

    /** Milliseconds since the call was placed, or its offer arrived. */
    public static native int getElapsedTimeSinceCallStarts();

    /** @throws IllegalStateException without a call */
    public static native boolean isCaller();

    /**
     * When the call became active, in ms since 1970.
     *
     * @throws IllegalStateException unless it is active
     */
    public static native long getCallActiveTime();

    /**
     * Supervises an active call: {@code rxTimeout} and {@code txTimeout} are raised from here, on
     * this thread. False when no call is active.
     */
    public static native boolean checkStreamStatistics();

    /**
     * A table of an active call's traffic, and the last 8 things that happened, for people to read.
     * Supervises the call too.
     */
    public static native String getStreamStatistics();

    /**
     * Null without a call, so the last chance to ask is {@link VoipEventCallback#callEnding}.
     * Supervises the call too.
     */
    public static native Events.Call getCallFieldStats();

    // Recording.

    /**
     * Records an active call at three taps, until {@link #stopCallRecording} or the end of the
     * call. The audio comes through {@link VoipEventCallback#callCaptureBufferFilled}. Keep an
     * event callback registered until then: a tap's buffer is freed with its last event.
     *
     * @return whether all three started
     */
    public static native boolean startCallRecording(RecordingInfo[] recordingInfos);

    /** Delivers what is left before it returns. */
    public static native boolean stopCallRecording();

    // Messages that have arrived. One with a value that is missing or malformed is logged and
    // dropped. Only these throw: a call id that is null (NullPointerException) or longer than 31
    // bytes, endpoints and priorities that differ in number, and a relay token of 0 bytes
    // (IllegalArgumentException).
    // The message id and the codec names are not read.

    /**
     * A peer's offer, to which the server has added the relays and the options.
     *
     * @param samplingRates the caller's, in Hz
     * @param relayTokens one for all relays or one for each, of 1 to 128 bytes
     * @param applyDefaults whether the echo canceller is on unless the options say otherwise
     */
    public static native void nativeHandleCallOffer(String peerJid, String messageId, String callId,
            String[] codecs, int[] samplingRates, byte[][] endpoints, int[] priorities,
            byte[][] relayTokens, byte[][] relays, byte[] p2pKey, byte[] srtpKey,
            VoipOptions options, boolean applyDefaults);

    /**
     * The server's answer to this side's offer.
     *
     * @param errorCode 0, or why it refuses the call; the two lists may then be empty or null
     */
    public static native void nativeHandleCallOfferAck(String peerJid, String messageId,
            String callId, int errorCode, byte[][] relayTokens, byte[][] relays,
            VoipOptions options, boolean applyDefaults);

    /** The offer has reached the peer. */
    public static native void nativeHandleCallOfferReceipt(
            String peerJid, String messageId, String callId);

    /** @param relay the endpoint of the relay that the peer has elected, or null */
    public static native void nativeHandleCallOfferAccept(String peerJid, String messageId,
            String callId, String codec, int samplingRate, byte[][] endpoints, int[] priorities,
            byte[] p2pKey, byte[] srtpKey, byte[] relay, int relayLatencyMs);

    public static native void nativeHandleCallOfferPreAccept(String peerJid, String messageId,
            String callId, String codec, int samplingRate, byte[] srtpKey);

    /** @param reason may be null */
    public static native void nativeHandleCallOfferReject(
            String peerJid, String messageId, String callId, String reason);

    public static native void nativeHandleCallTerminate(
            String peerJid, String messageId, String callId);

    public static native void nativeHandleCallTransport(
            String peerJid, String messageId, String callId, byte[][] endpoints, int[] priorities);

    public static native void nativeHandleCallRelayLatency(
            String peerJid, String messageId, String callId, byte[][] relays, int[] latenciesMs);

    public static native void nativeHandleCallRelayElection(
            String peerJid, String messageId, String callId, byte[] relay, int latencyMs);
}
