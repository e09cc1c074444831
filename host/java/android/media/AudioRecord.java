package android.media;

import com.talvoryn.host.PhoneAudio;
import java.util.concurrent.atomic.AtomicInteger;

/** Stands in for a recorder on the phone's microphone. One thread uses it. */
public final class AudioRecord {
    private static final int CHANNEL_IN_MONO = 16;
    private static final AtomicInteger lastSessionId = new AtomicInteger();

    private final int sessionId = lastSessionId.incrementAndGet();
    private final int rate;
    private boolean released;
    private PhoneAudio.Run run;

    public static int getMinBufferSize(int rate, int channels, int encoding) {
        return PhoneAudio.note("AudioRecord.getMinBufferSize", "")
                .orElse(Pcm.minBufferSize(rate, channels == CHANNEL_IN_MONO, encoding));
    }

    public AudioRecord(int source, int rate, int channels, int encoding, int bytes) {
        PhoneAudio.note("AudioRecord.new",
                "source=" + source + " rate=" + rate + " bytes=" + bytes + " session=" + sessionId);
        Pcm.checkBufferSize(bytes, Pcm.minBufferSize(rate, channels == CHANNEL_IN_MONO, encoding));
        this.rate = rate;
    }

    public int getAudioSessionId() {
        return PhoneAudio.note("AudioRecord.getAudioSessionId", "").orElse(sessionId);
    }

    public void startRecording() {
        noteUse("AudioRecord.startRecording");
        run = new PhoneAudio.Run(rate);
    }

    /** Blocks until the samples have been spoken. */
    public int read(short[] samples, int offset, int count) {
        int size = Pcm.transferSize("AudioRecord.read", run != null, samples, offset, count);
        if (size > 0) {
            run.read(samples, offset, size);
        }
        return size;
    }

    public void stop() {
        noteUse("AudioRecord.stop");
        run = null;
    }

    public void release() {
        PhoneAudio.note("AudioRecord.release", "");
        released = true;
        run = null;
    }

    private void noteUse(String call) {
        PhoneAudio.note(call, "");
        if (released) {
            throw new IllegalStateException(call + " after release");
        }
    }
}
