package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;

import com.talvoryn.Voip.CallState;
import com.talvoryn.example.Message;
import com.talvoryn.example.Speech;
import com.talvoryn.example.Switchboard;
import com.talvoryn.host.Relay;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Queue;
import java.util.concurrent.ConcurrentLinkedQueue;
import org.junit.jupiter.api.extension.AfterEachCallback;
import org.junit.jupiter.api.extension.ExtensionContext;
import org.junit.jupiter.api.function.Executable;

/**
 * Phones, their switchboard and their relays. As a JUnit extension it ends them after each test,
 * and prints all that the phones of a failed one have said:
 *
 * <pre>
 * &#64;RegisterExtension final Scene scene = new Scene();
 *
 * Phone alice = scene.phone("alice");
 * Phone bob = scene.phone("bob", new Phone.Setup().onSdk(8));
 * scene.connect(alice, bob);
 * scene.converse(alice, bob);
 * </pre>
 */
public final class Scene implements AutoCloseable, AfterEachCallback {
    /** Enough for two whole pieces of speech, and the delay of a bad network. */
    private static final double LISTENING_SECONDS = 5;

    /** Every message that a phone has sent, its peer being the sender. */
    public final Queue<Message> messages = new ConcurrentLinkedQueue<>();

    private final Path folder;
    private final List<Relay> relays = new ArrayList<>();
    private final List<Phone> phones = new ArrayList<>();
    private Switchboard switchboard;
    private int calls;

    public Scene() {
        try {
            folder = Files.createTempDirectory("talvoryn");
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    /** Takes over a relay, before the first phone is made. Without any, one is put on loopback. */
    public Relay add(Relay relay) {
        relays.add(relay);
        return relay;
    }

    public Relay relay() {
        return relays.get(0);
    }

    public Phone phone(String name) throws IOException {
        return phone(name, new Phone.Setup());
    }

    /** Phones take turns at the two voices. */
    public Phone phone(String name, Phone.Setup setup) throws IOException {
        if (switchboard == null) {
            openSwitchboard();
        }
        Path voice = Build.speech(phones.size() % 2 == 0 ? "first" : "second", 16000);
        Phone phone = new Phone(name, voice, setup, switchboard, folder);
        phones.add(phone);
        return phone;
    }

    private void openSwitchboard() throws IOException {
        if (relays.isEmpty()) {
            add(new Relay());
        }
        switchboard =
                new Switchboard(relays.stream().map(Relay::endpoint).toArray(byte[][] ::new)) {
                    @Override
                    public void route(String sender, Message message) {
                        messages.add(Message.parse(message.toString()).with("peer", sender));
                        super.route(sender, message);
                    }
                };
    }

    public void dial(Phone caller, String callee) {
        caller.voip("startCall", "call" + ++calls, callee);
    }

    public void ring(Phone caller, Phone callee) {
        // Not before it has started, or the caller's clocks would run meanwhile.
        callee.awaitState(CallState.NONE);
        dial(caller, callee.name);
        callee.awaitState(CallState.RECEIVED_CALL);
    }

    /** Places a call and answers it, and waits until it is active on both sides. */
    public void connect(Phone caller, Phone callee) {
        ring(caller, callee);
        callee.voip("acceptCall");
        callee.awaitState(CallState.ACTIVE);
        caller.awaitState(CallState.ACTIVE);
    }

    public void hangUp(Phone phone, Phone peer) {
        phone.voip("endCall");
        peer.awaitState(CallState.NONE);
    }

    /** Both talk at once, and say it again until each has heard the other's speech. */
    public void converse(Phone one, Phone other) {
        Await.eventually(one.name + " and " + other.name + " hear each other", () -> {
            List.of(one, other).forEach(Phone::startListening);
            List.of(one, other).forEach(Phone::speak);
            return hasHeard(one, other) & hasHeard(other, one);
        });
    }

    private static boolean hasHeard(Phone listener, Phone speaker) {
        return Speech.secondsHeard(listener.heardFor(LISTENING_SECONDS), speaker.voice) > 0;
    }

    @Override
    public void afterEach(ExtensionContext context) {
        if (context.getExecutionException().isPresent()) {
            phones.forEach(p -> System.out.println("--- " + p.name + "\n" + p.transcript()));
        }
        close();
    }

    @Override
    public void close() {
        try {
            assertAll(phones.stream().<Executable>map(phone -> phone::close));
        } finally {
            relays.forEach(Relay::close);
            // Not by walking it: the emulated JVM cannot list a folder.
            assertDoesNotThrow(() -> Child.run("rm", "-r", folder.toString()));
        }
    }
}
