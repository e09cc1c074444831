package com.talvoryn;

/**
 * Hears what happens in a call. Every method does nothing unless it is overridden.
 *
 * <p>An event comes on the thread that caused it: one that is inside a method of {@link Voip}, the
 * library's transport thread or, for recorded audio, an audio thread. So two may run at once, and
 * none comes on the app's main thread unless that made the call. A method should return soon, and
 * must not wait for another thread that is calling {@link Voip}. What it throws is logged.
 */
public interface VoipEventCallback {
    // The course of a call.

    /** The new state is in {@code info}. */
    default void callStateChanged(Voip.CallState previous, Voip.CallInfo info) {}

    default void callOfferSent() {}

    /** The server has taken the offer; the ringback tone follows. */
    default void callOfferAckedWithRelayInfo() {}

    /** The server has refused the offer. The app ends the call. */
    default void callOfferNacked(int errorCode) {}

    /** Time to ring. */
    default void callOfferReceived() {}

    default void callAcceptSent() {}

    default void callAcceptReceived() {}

    /**
     * The app ends the call, after "busy" once its tone has been heard. Empty if the peer declined.
     */
    default void callRejectReceived(String reason) {}

    /** The peer has hung up, and the call ends by itself. */
    default void callTerminateReceived() {}

    /** The last moment at which the call's statistics can be read. */
    default void callEnding() {}

    // Audio.

    /** The microphone and the speaker are about to be opened. */
    default void willCreateSoundPort() {}

    default void soundPortCreated() {}

    default void audioStreamStarted() {}

    // The network.

    /** A relay can carry the call. */
    default void relayCreateSuccess() {}

    /** There is a direct path to the peer. */
    default void p2pNegotiationSuccess() {}

    /** There is no direct path, so the call stays on its relay. */
    default void p2pNegotaitionFailed() {}

    /** After {@link Voip#onNetworkChange}. */
    default void p2pTransportRestartSuccess() {}

    default void rxTrafficStarted() {}

    /** Nothing arrives for now; the call may yet recover. */
    default void rxTrafficStopped() {}

    default void rtcpPacketReceived() {}

    /**
     * Nothing has arrived for too long; the app ends the call. Raised only from inside {@link
     * Voip#checkStreamStatistics} and the two statistics getters.
     */
    default void rxTimeout() {}

    /** Nothing has been sent for too long. Raised like {@link #rxTimeout}. */
    default void txTimeout() {}

    // Recording.

    /**
     * Supplies the array for the next {@link #callCaptureBufferFilled}, on the same thread. One
     * that is null or too short loses that piece.
     */
    default byte[] getByteBuffer(int size) {
        return new byte[size];
    }

    /**
     * The next {@code count} bytes of a tap's WAV file, whose header overstates its length. <b>This
     * comes on an audio thread</b>, where a wait is heard and commands are refused: hand the bytes
     * to another thread. Only the last piece comes on the thread that stops the recording.
     */
    default void callCaptureBufferFilled(
            Voip.DebugTapType tap, byte[] buffer, int count, Voip.RecordingInfo[] recordingInfos) {}

    /** The tap has delivered everything. */
    default void callCaptureEnded(Voip.DebugTapType tap, Voip.RecordingInfo[] recordingInfos) {}

    // Failures. Unless the state then changes to NONE, it is for the app to end the call.

    default void sendOfferFailed() {}

    /** Never raised. */
    default void handleOfferFailed() {}

    default void callAcceptFailed() {}

    default void sendAcceptFailed() {}

    default void handleAcceptFailed() {}

    default void incompatibleSrtpKeyExchange() {}

    default void NoSamplingRatesForAudioRecord() {}

    default void audioInitError() {}

    default void soundPortCreateFailed() {}

    default void mediaStreamError() {}

    default void mediaStreamStartError() {}

    default void errorGatheringHostCandidates() {}

    default void p2pTransportCreateFailed() {}

    /** Never raised. */
    default void p2pTransportMediaCreateFailed() {}

    default void p2pTransportStartFailed() {}

    default void transportCandSendFailed() {}

    /** Never raised. */
    default void missingRelayInfo() {}

    /** No relay answers; a direct path may still be found. */
    default void relayBindsFailed() {}

    default void relayLatencySendFailed() {}

    default void relayElectionSendFailed() {}
}
