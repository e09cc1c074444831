package android.media.audiofx;

public final class AcousticEchoCanceler extends AudioEffect {
    private AcousticEchoCanceler() {}

    public static boolean isAvailable() {
        return isOffered(AcousticEchoCanceler.class);
    }

    public static AcousticEchoCanceler create(int sessionId) {
        return create(AcousticEchoCanceler.class, sessionId, AcousticEchoCanceler::new);
    }
}
