package android.media;

import com.talvoryn.host.PhoneAudio;

/** Stands in for a streaming track on the phone's speaker. One thread uses it. */
public final class AudioTrack {
    private static final int CHANNEL_OUT_MONO = 4;

    private final int rate;
    private final int capacity;
    private boolean playing;
    private PhoneAudio.Run run;

    public static int getMinBufferSize(int rate, int channels, int encoding) {
        return PhoneAudio.note("AudioTrack.getMinBufferSize", "")
                .orElse(Pcm.minBufferSize(rate, channels == CHANNEL_OUT_MONO, encoding));
    }

    public AudioTrack(int stream, int rate, int channels, int encoding, int bytes, int mode) {
        PhoneAudio.note("AudioTrack.new",
                "stream=" + stream + " rate=" + rate + " bytes=" + bytes + " mode=" + mode);
        Pcm.checkBufferSize(bytes, Pcm.minBufferSize(rate, channels == CHANNEL_OUT_MONO, encoding));
        this.rate = rate;
        this.capacity = bytes / Pcm.BYTES_PER_SAMPLE;
    }

    public void play() {
        PhoneAudio.note("AudioTrack.play", "");
        playing = true;
    }

    /** Blocks until the track's buffer has room. The sound starts with the first write. */
    public int write(short[] samples, int offset, int count) {
        int size = Pcm.transferSize("AudioTrack.write", playing, samples, offset, count);
        if (size > 0) {
            if (run == null) {
                run = new PhoneAudio.Run(rate);
            }
            run.write(samples, offset, size, capacity);
        }
        return size;
    }

    /** How much of what was written has been played. */
    public int getPlaybackHeadPosition() {
        return run == null ? 0 : (int) run.played();
    }

    /** What has been written is still played. */
    public void stop() {
        PhoneAudio.note("AudioTrack.stop", "");
        playing = false;
        run = null;
    }

    public void release() {
        PhoneAudio.note("AudioTrack.release", "");
        playing = false;
        run = null;
    }
}
