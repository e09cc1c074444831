package android.media.audiofx;

public final class AutomaticGainControl extends AudioEffect {
    private AutomaticGainControl() {}

    public static boolean isAvailable() {
        return isOffered(AutomaticGainControl.class);
    }

    public static AutomaticGainControl create(int sessionId) {
        return create(AutomaticGainControl.class, sessionId, AutomaticGainControl::new);
    }
}
