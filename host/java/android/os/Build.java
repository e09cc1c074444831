package android.os;

/** Stands in for the phone's description of itself. */
public final class Build {
    private Build() {}

    public static final class VERSION {
        private VERSION() {}

        /**
         * The system property {@code talvoryn.sdk}, or 19. The library reads it once, when it is
         * loaded.
         */
        public static final int SDK_INT = Integer.getInteger("talvoryn.sdk", 19);
    }
}
