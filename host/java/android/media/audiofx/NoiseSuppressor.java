package android.media.audiofx;

public final class NoiseSuppressor extends AudioEffect {
    private NoiseSuppressor() {}

    public static boolean isAvailable() {
        return isOffered(NoiseSuppressor.class);
    }

    public static NoiseSuppressor create(int sessionId) {
        return create(NoiseSuppressor.class, sessionId, NoiseSuppressor::new);
    }
}
