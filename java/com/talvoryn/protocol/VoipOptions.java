package com.talvoryn.protocol;

/**
 * The options of one call, which the server hands to each side with the offer or its ack.
 *
 * <p>Whatever is null keeps its default, and so does a number outside its range. Only a {@code
 * mode} outside its range is an error: the message that carries it is dropped.
 */
public final class VoipOptions {
    public Aec aec;
    public Agc agc;
    public NoiseSuppression noiseSuppression;
    public Encode encode;
    public Decode decode;
    public RateControl rateControl;
    public AudioRestrict audioRestrict;
    public Miscellaneous miscellaneous;
    public ABTest abTest;

    /**
     * Echo cancellation. In software it runs only in calls at 8000 or 16000 Hz, as do gain control
     * and noise suppression.
     */
    public static final class Aec {
        /**
         * "aec", "aecm" (lighter, for slow devices), "speex" or "echo_suppressor"; any other is
         * none.
         */
        public String algorithm;
        /**
         * In ms. "aec" removes the echo that reaches the microphone from {@code offset + length}
         * after it was played to about 50 ms later, and little of any other.
         */
        public Integer offset;
        /** In ms: the length of the echo or, for "aec" and "aecm", a part of its delay. */
        public Integer length;
        /** How hard "aec" suppresses: 0 to 2. */
        public Short mode;
        /** Use the platform's canceller instead, where there is one. */
        public Boolean builtinEnabled;
    }

    /** Gain control, which is on when this group is given. */
    public static final class Agc {
        /** In dB below full scale: 0 to 31. */
        public Short targetLevel;
        /** In dB: 0 to 90. */
        public Short compressionGain;
        public Boolean enableLimiter;
        /** 0 to 2. */
        public Short mode;
        /** Use the platform's gain control instead, where there is one. */
        public Boolean builtinEnabled;
    }

    /** Noise suppression, which is on when this group is given. */
    public static final class NoiseSuppression {
        /** From 0, mild, to 3, aggressive. */
        public Short mode;
        /** Use the platform's suppressor instead, where there is one. */
        public Boolean builtinEnabled;
    }

    /** The Opus encoder. */
    public static final class Encode {
        /** 1 to 10. */
        public Short complexity;
        public Boolean enableConstantBitrate;
        public Boolean enableDiscontinuousTransmission;
        /**
         * 6000 to 51000 bit/s, or negative to let the codec choose. The rate control may lower it,
         * and during a call it is held to what suits the sampling rate: 32000 at 16000 Hz.
         */
        public Integer targetBitrate;
        public Boolean forwardErrorCorrection;
    }

    /** The Opus decoder. */
    public static final class Decode {
        /** In 1/256 dB. */
        public Short gain;
        /** Repairs a lost packet from the next, at the price of one packet of delay. */
        public Boolean forwardErrorCorrection;
    }

    /** How the sender adapts to the network. */
    public static final class RateControl {
        public Boolean disableRateControl;
        /** Fixes the frames of 20 ms in a packet: 1 to 8. */
        public Integer framesPerPacket;
        /** Bounds on the round trip that steer the frames in a packet, in ms; 0 for none. */
        public Integer minRTT;
        public Integer maxRTT;
        /** In bit/s. */
        public Integer initBitrate;
    }

    /** Allows one sampling rate only. */
    public static final class AudioRestrict {
        /** Not used. */
        public String encoding;
        /** 8000; any other value means 16000. */
        public Integer rate;
    }

    public static final class Miscellaneous {
        /** Whether a tone plays while nothing arrives from the peer. */
        public Boolean enableComfortNoiseGeneration;
        public Boolean enableHighPassFiltering;
    }

    public static final class ABTest {
        /** The bucket, which the field statistics report: at most 31 bytes. */
        public String name;
    }
}
