package com.talvoryn.example;

import com.talvoryn.host.Relay;
import java.io.IOException;
import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/** Alice calls Bob: two phones, a switchboard and a relay, all on this machine's loopback. */
public final class Demo {
    private static final int LIMIT_SECONDS = 60;

    private final CountDownLatch ready = new CountDownLatch(2);
    private final CountDownLatch ended = new CountDownLatch(2);

    private record Person(String name, Path voice, Path heard, Path log) {
        Person(String name, String voice, String folder) {
            this(name, Path.of(voice), Path.of(folder, name + "_heard.wav"),
                    Path.of(folder, name + ".log"));
        }

        boolean heardSpeechOf(Person other) {
            double seconds = Speech.secondsHeard(heard, other.voice);
            System.out.printf(
                    "%s heard %.0f s of %s's speech: %s%n", name, seconds, other.name, heard);
            return seconds > 0;
        }
    }

    private Demo() {}

    /** Takes the WAV files that Alice and Bob speak, and the folder for all that is written. */
    public static void main(String[] arguments) throws Exception {
        Person alice = new Person("alice", arguments[0], arguments[2]);
        Person bob = new Person("bob", arguments[1], arguments[2]);
        boolean completed = new Demo().call(alice, bob);
        System.exit(completed & alice.heardSpeechOf(bob) & bob.heardSpeechOf(alice) ? 0 : 1);
    }

    private boolean call(Person caller, Person callee) throws IOException, InterruptedException {
        try (Relay relay = new Relay()) {
            Switchboard switchboard = new Switchboard(relay.endpoint());
            try (PhoneProcess calling = startPhone(caller, switchboard);
                    PhoneProcess called = startPhone(callee, switchboard)) {
                if (!ready.await(LIMIT_SECONDS, TimeUnit.SECONDS)) {
                    return false;
                }
                calling.send(DemoPhone.DIAL + callee.name);
                return ended.await(LIMIT_SECONDS, TimeUnit.SECONDS);
            }
        }
    }

    private PhoneProcess startPhone(Person person, Switchboard switchboard) throws IOException {
        return new PhoneProcess(person.name, switchboard, List.of(PhoneProcess.JVM.toString()),
                DemoPhone.class,
                List.of(person.voice.toString(), person.heard.toString(), person.log.toString()),
                line -> show(person, line));
    }

    private void show(Person person, String line) {
        // Two things that the library prints past its logger.
        if (!line.startsWith("I/TalvorynJni") && !line.equals("Stream statistics:")) {
            System.out.println(String.format("%-6s %s", person.name, line));
        }
        if (line.equals(DemoPhone.READY)) {
            ready.countDown();
        } else if (line.equals(DemoPhone.ENDED)) {
            ended.countDown();
        }
    }
}
