package com.talvoryn;

/**
 * Carries a call's messages to the peer, who gives each to the matching {@code nativeHandle} method
 * of {@link Voip}. They must arrive in order, over a connection that is private and that vouches
 * for the sender.
 *
 * <p>A method is called on the thread that is inside a method of {@link Voip}, or on the library's
 * transport thread, and two may run at once. It should queue the message and return. What it throws
 * is logged, and the message counts as sent.
 */
public interface VoipSignalingCallback {
    /**
     * The server adds the relays and the options on the way, and acknowledges with the same.
     *
     * @param wideband whether this side can do 16000 Hz beside 8000
     * @param srtpKey a Diffie-Hellman public value of 192 bytes, or else the secret key itself
     */
    void sendOffer(String callId, String peerJid, boolean wideband, byte[][] endpoints,
            int[] priorities, byte[] p2pKey, byte[] srtpKey);

    /** This side has begun to ring. */
    void sendPreAccept(
            String callId, String peerJid, String codec, int samplingRate, byte[] srtpKey);

    /** @param relay the relay that this side has elected, or null */
    void sendAccept(String callId, String peerJid, String codec, int samplingRate,
            byte[][] endpoints, int[] priorities, byte[] p2pKey, byte[] srtpKey, byte[] relay,
            int relayLatencyMs);

    /**
     * @param reason null when the user declined; "busy" is for another call than the running one
     */
    void sendReject(String callId, String peerJid, String reason);

    /** @param reason "timeout" when the caller hangs up before an answer, else null */
    void sendTerminate(String callId, String peerJid, String reason);

    /** Further endpoints at which this side may be reached. */
    void sendTransport(String callId, String peerJid, byte[][] endpoints, int[] priorities);

    /** From the caller, so that the callee can elect the relay that is best for both. */
    void sendRelayLatencies(String callId, String peerJid, byte[][] relays, int[] latenciesMs);

    void sendRelayElection(String callId, String peerJid, byte[] relay, int latencyMs);
}
