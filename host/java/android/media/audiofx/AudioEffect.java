package android.media.audiofx;

import com.talvoryn.host.PhoneAudio;
import java.util.OptionalInt;
import java.util.function.Supplier;

/** Stands in for an effect of the platform. It notes what is asked of it, and changes no sound. */
public class AudioEffect {
    private static final int SUCCESS = 0;

    /** The stand-in has no implementor to name, and leaves that field null. */
    public static final class Descriptor {
        public String connectMode;
        public String implementor;
        public String name;
    }

    private final String name = getClass().getSimpleName();
    private boolean enabled;
    private boolean released;

    AudioEffect() {}

    static boolean isOffered(Class<? extends AudioEffect> effect) {
        return PhoneAudio.note(effect.getSimpleName() + ".isAvailable", "").orElse(0) != 0;
    }

    static <T extends AudioEffect> T create(Class<T> effect, int sessionId, Supplier<T> factory) {
        String name = effect.getSimpleName();
        boolean refused = PhoneAudio.note(name + ".create", "session=" + sessionId).isPresent();
        boolean offered = PhoneAudio.forced(name + ".isAvailable").orElse(0) != 0;
        return offered && !refused ? factory.get() : null;
    }

    public int setEnabled(boolean wanted) {
        int result = noteUse("setEnabled", String.valueOf(wanted)).orElse(SUCCESS);
        if (result == SUCCESS) {
            enabled = wanted;
        }
        return result;
    }

    public boolean getEnabled() {
        return noteUse("getEnabled", "").orElse(enabled ? 1 : 0) != 0;
    }

    public Descriptor getDescriptor() {
        if (noteUse("getDescriptor", "").isPresent()) {
            return null;
        }
        Descriptor descriptor = new Descriptor();
        descriptor.connectMode = "Pre Processing";
        descriptor.name = name;
        return descriptor;
    }

    public void release() {
        PhoneAudio.note(name + ".release", "");
        released = true;
    }

    private OptionalInt noteUse(String method, String details) {
        if (released) {
            throw new IllegalStateException(method + " after release");
        }
        return PhoneAudio.note(name + "." + method, details);
    }
}
