package com.talvoryn.example;

import com.talvoryn.Voip;
import com.talvoryn.VoipEventCallback;
import com.talvoryn.fieldstats.Events;
import com.talvoryn.host.PhoneAudio;
import com.talvoryn.protocol.VoipOptions;
import com.talvoryn.util.Log;
import com.talvoryn.util.TalvorynLibLoader;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Queue;
import java.util.UUID;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.Executors;
import java.util.concurrent.ScheduledExecutorService;
import java.util.concurrent.TimeUnit;

/**
 * All that an app does to make and take calls. Its messaging connection is the standard streams,
 * its user answers by reflex, and its microphone and speaker are WAV files.
 */
public final class DemoPhone implements VoipEventCallback {
    /** The line with which the phone is told to call someone, and the lines that it prints. */
    static final String DIAL = "dial ";
    static final String READY = "ready";
    static final String ENDED = "call ended";

    private static final int RING_SECONDS = 2;
    private static final int TALK_SECONDS = 15;
    private static final int SPEAKER_RATE = 16000;

    /** Stands for the app's main thread: events come on others, and hand their work to this one. */
    private final ScheduledExecutorService app = Executors.newSingleThreadScheduledExecutor();
    private final Path voice;

    private DemoPhone(Path voice) {
        this.voice = voice;
    }

    /** Takes the WAV file to speak, the one to record into, and a file for the library's log. */
    public static void main(String[] arguments) throws IOException {
        // Audio threads log too, and must not wait for a disk.
        Queue<String> log = new ConcurrentLinkedQueue<>();
        Log.setSink((level, message) -> log.add(level + " " + message.strip()));
        TalvorynLibLoader.load();

        PhoneAudio.recordSpeaker(Path.of(arguments[1]), SPEAKER_RATE);
        DemoPhone phone = new DemoPhone(Path.of(arguments[0]));
        try {
            phone.run();
        } finally {
            phone.app.shutdownNow();
            Files.write(Path.of(arguments[2]), log);
        }
        PhoneAudio.finishSpeaker();
    }

    private void run() throws IOException {
        Voip.nativeRegisterCryptoCallback(new DiffieHellman());
        Voip.nativeRegisterSignalingCallback(new Signaling(System.out::println));
        Voip.nativeRegisterEventCallback(this);
        app.scheduleAtFixedRate(this::supervise, 0, 1, TimeUnit.SECONDS);
        System.out.println(READY);

        BufferedReader connection = new BufferedReader(new InputStreamReader(System.in));
        for (String line; (line = connection.readLine()) != null;) {
            if (line.startsWith(DIAL)) {
                String callId = UUID.randomUUID().toString().substring(0, 23);
                Voip.startCall(callId, line.substring(DIAL.length()));
            } else {
                Signaling.receive(Message.parse(line), new VoipOptions());
            }
        }
        // The connection is gone, and with it the way to the peer. A call that ended is not
        // ended again: that would only be refused.
        if (Voip.getCurrentCallState() != Voip.CallState.NONE) {
            Voip.endCall();
        }
    }

    /** Without a regular {@code checkStreamStatistics}, a dead call would never time out. */
    private void supervise() {
        if (Voip.getCurrentCallState() != Voip.CallState.ACTIVE || !Voip.checkStreamStatistics()) {
            return;
        }
        Events.Call stats = Voip.getCallFieldStats();
        // These are null until the first audio has arrived.
        if (stats != null && stats.callTransport != null && stats.callRxAvgBitrate != null
                && stats.callRxPktLossPct != null) {
            System.out.printf("%2.0f s  %s  out %4.1f kbit/s  in %4.1f kbit/s  lost %.1f %%  "
                            + "round trip %.1f ms  jitter buffer %.0f ms%n",
                    Math.ceil(stats.callT / 1000), stats.callTransport == 1 ? "direct " : "relayed",
                    stats.callTxAvgBitrate / 1000, stats.callRxAvgBitrate / 1000,
                    stats.callRxPktLossPct, stats.callAvgRtt, stats.jbAvgDelay);
        }
    }

    @Override
    public void callOfferReceived() {
        app.schedule(Voip::acceptCall, RING_SECONDS, TimeUnit.SECONDS);
    }

    @Override
    public void callStateChanged(Voip.CallState previous, Voip.CallInfo info) {
        System.out.println(previous + " -> " + info.state);
        if (info.state == Voip.CallState.ACTIVE) {
            app.execute(this::startTalking);
            if (info.isCaller) {
                app.schedule(Voip::endCall, TALK_SECONDS, TimeUnit.SECONDS);
            }
        } else if (info.state == Voip.CallState.NONE) {
            System.out.println(ENDED);
        }
    }

    private void startTalking() {
        try {
            PhoneAudio.playIntoMicrophone(voice);
        } catch (IOException e) {
            giveUp(e.getMessage());
        }
    }

    // The library leaves it to the app to end a call that has failed.

    @Override
    public void callOfferNacked(int errorCode) {
        giveUp("the server refused the call with " + errorCode);
    }

    @Override
    public void callRejectReceived(String reason) {
        giveUp("rejected " + reason);
    }

    @Override
    public void audioInitError() {
        giveUp("no microphone or speaker");
    }

    @Override
    public void rxTimeout() {
        giveUp("nothing arrives");
    }

    @Override
    public void txTimeout() {
        giveUp("nothing is sent");
    }

    private void giveUp(String why) {
        System.out.println(why);
        app.execute(Voip::endCall);
    }
}
