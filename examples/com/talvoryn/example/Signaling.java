package com.talvoryn.example;

import com.talvoryn.Voip;
import com.talvoryn.VoipSignalingCallback;
import com.talvoryn.protocol.VoipOptions;
import java.util.function.Consumer;

/** Joins the library to the app's messaging connection, in both directions. */
public final class Signaling implements VoipSignalingCallback {
    private final Consumer<Message> connection;

    /** @param connection takes each outgoing message, on any thread */
    public Signaling(Consumer<Message> connection) {
        this.connection = connection;
    }

    /**
     * Hands the library a message that has arrived.
     *
     * @param options for the call that an offer or an ack begins
     */
    public static void receive(Message m, VoipOptions options) {
        String peer = m.text("peer");
        String call = m.text("call");
        switch (m.text("type")) {
            case "offer":
                Voip.nativeHandleCallOffer(peer, null, call, null, m.numbers("rates"),
                        m.list("endpoints"), m.numbers("priorities"), m.list("tokens"),
                        m.list("relays"), m.bytes("p2pKey"), m.bytes("srtpKey"), options, true);
                break;
            case "ack":
                Voip.nativeHandleCallOfferAck(peer, null, call, m.number("error"), m.list("tokens"),
                        m.list("relays"), options, true);
                break;
            case "receipt":
                Voip.nativeHandleCallOfferReceipt(peer, null, call);
                break;
            case "preaccept":
                Voip.nativeHandleCallOfferPreAccept(
                        peer, null, call, m.text("codec"), m.number("rate"), m.bytes("srtpKey"));
                break;
            case "accept":
                Voip.nativeHandleCallOfferAccept(peer, null, call, m.text("codec"),
                        m.number("rate"), m.list("endpoints"), m.numbers("priorities"),
                        m.bytes("p2pKey"), m.bytes("srtpKey"), m.bytes("relay"),
                        m.number("latency"));
                break;
            case "reject":
                Voip.nativeHandleCallOfferReject(peer, null, call, m.text("reason"));
                break;
            case "terminate":
                Voip.nativeHandleCallTerminate(peer, null, call);
                break;
            case "transport":
                Voip.nativeHandleCallTransport(
                        peer, null, call, m.list("endpoints"), m.numbers("priorities"));
                break;
            case "latencies":
                Voip.nativeHandleCallRelayLatency(
                        peer, null, call, m.list("relays"), m.numbers("latencies"));
                break;
            case "election":
                Voip.nativeHandleCallRelayElection(
                        peer, null, call, m.bytes("relay"), m.number("latency"));
                break;
            default:
                throw new IllegalArgumentException("Unknown message " + m.text("type"));
        }
    }

    @Override
    public void sendOffer(String callId, String peer, boolean wideband, byte[][] endpoints,
            int[] priorities, byte[] p2pKey, byte[] srtpKey) {
        Message offer = new Message("offer", callId, peer);
        offer.with("rates", wideband ? new int[] {8000, 16000} : new int[] {8000});
        offer.with("endpoints", endpoints).with("priorities", priorities);
        connection.accept(offer.with("p2pKey", p2pKey).with("srtpKey", srtpKey));
    }

    @Override
    public void sendPreAccept(String callId, String peer, String codec, int rate, byte[] srtpKey) {
        Message ringing = new Message("preaccept", callId, peer);
        connection.accept(ringing.with("codec", codec).with("rate", rate).with("srtpKey", srtpKey));
    }

    @Override
    public void sendAccept(String callId, String peer, String codec, int rate, byte[][] endpoints,
            int[] priorities, byte[] p2pKey, byte[] srtpKey, byte[] relay, int latencyMs) {
        Message accept =
                new Message("accept", callId, peer).with("codec", codec).with("rate", rate);
        accept.with("endpoints", endpoints).with("priorities", priorities);
        accept.with("p2pKey", p2pKey).with("srtpKey", srtpKey);
        connection.accept(accept.with("relay", relay).with("latency", latencyMs));
    }

    @Override
    public void sendReject(String callId, String peer, String reason) {
        connection.accept(new Message("reject", callId, peer).with("reason", reason));
    }

    @Override
    public void sendTerminate(String callId, String peer, String reason) {
        connection.accept(new Message("terminate", callId, peer).with("reason", reason));
    }

    @Override
    public void sendTransport(String callId, String peer, byte[][] endpoints, int[] priorities) {
        Message transport = new Message("transport", callId, peer);
        connection.accept(transport.with("endpoints", endpoints).with("priorities", priorities));
    }

    @Override
    public void sendRelayLatencies(String callId, String peer, byte[][] relays, int[] latenciesMs) {
        Message latencies = new Message("latencies", callId, peer);
        connection.accept(latencies.with("relays", relays).with("latencies", latenciesMs));
    }

    @Override
    public void sendRelayElection(String callId, String peer, byte[] relay, int latencyMs) {
        Message election = new Message("election", callId, peer);
        connection.accept(election.with("relay", relay).with("latency", latencyMs));
    }
}
