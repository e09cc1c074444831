package com.talvoryn.example;

import java.security.SecureRandom;
import java.util.HashMap;
import java.util.Map;
import java.util.function.Consumer;

/**
 * The app's server, as far as calls go. It passes messages on and vouches for their sender. To an
 * offer it adds the relays, and the token by which the two sides find each other there.
 */
public class Switchboard {
    public static final int NO_SUCH_PHONE = 404;

    private final SecureRandom random = new SecureRandom();
    private final Map<String, Consumer<Message>> phones = new HashMap<>();
    private final byte[][] relays;

    public Switchboard(byte[]... relayEndpoints) {
        relays = relayEndpoints.clone();
    }

    public synchronized void connect(String name, Consumer<Message> phone) {
        phones.put(name, phone);
    }

    public synchronized void route(String sender, Message message) {
        String addressee = message.text("peer");
        if (message.text("type").equals("offer")) {
            routeOffer(sender, addressee, message);
        } else if (phones.containsKey(addressee)) {
            phones.get(addressee).accept(message.with("peer", sender));
        }
    }

    private void routeOffer(String caller, String callee, Message offer) {
        Message ack = new Message("ack", offer.text("call"), callee);
        if (!phones.containsKey(callee)) {
            phones.get(caller).accept(ack.with("error", NO_SUCH_PHONE));
            return;
        }
        byte[][] tokens = {new byte[16]};
        random.nextBytes(tokens[0]);

        phones.get(caller).accept(
                ack.with("error", 0).with("relays", relays).with("tokens", tokens));
        phones.get(callee).accept(
                offer.with("peer", caller).with("relays", relays).with("tokens", tokens));
        phones.get(caller).accept(new Message("receipt", offer.text("call"), callee));
    }
}
