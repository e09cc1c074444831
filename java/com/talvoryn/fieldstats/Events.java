package com.talvoryn.fieldstats;

/** What the app reports from the field. */
public final class Events {
    private Events() {}

    /**
     * The figures of one call. Times are in ms and bitrates in bit/s. What the call does not have
     * is null: all that concerns audio, unless it is connected.
     */
    public static final class Call {
        /** 1 caller, 2 callee. */
        public Double callSide;
        /**
         * 1 connected, 2 rejected by the user, 3 rejected by the server, 4 missed, 5 busy, 6 set-up
         * error, 7 refused by the server; with no outcome yet, 8 placed, 9 acknowledged, 10
         * accepted.
         */
        public Double callResult;
        /** With result 7. */
        public Double callServerNackErrorCode;
        /** With result 6: a {@code tl_call_setup_error}. */
        public Double callSetupErrorType;
        /** 1 by a user, 2 by a timeout. */
        public Double callTermReason;
        /** 1 direct, 2 by relay, 4 one way each. */
        public Double callTransport;
        /** What {@code Voip.setNetworkMedium} was told. */
        public Double callNetwork;
        /** Network changes. */
        public Double callTransitionCount;
        /** 2 when a relay is bound, else 1. */
        public Double callRelayBindStatus;
        /** As "address:port". */
        public String callRelayServer;
        public String callTestBucket;

        /** 1 off, 2 software, 3 platform. */
        public Double callAecMode, callAgcMode, callNsMode;

        /** How long the call has been active. */
        public Double callT;
        public Double callSetupT, callRingingT, callRelayCreateT, callOfferReceiptDelay;
        /** Time spent inside the library, for each step. */
        public Double callStartFuncT, callEndFuncT, callAcceptFuncT, callRejectFuncT,
                callSoundPortFuncT;

        public Double callMinRtt, callMaxRtt, callAvgRtt;
        /** The bounds that the options set. */
        public Double rcMinrtt, rcMaxrtt;

        /** What this side sent, with loss and jitter as the peer reports them. */
        public Double txBytes, callTxAvgBitrate, callTxPktLossPct;
        public Double callTxMinJitter, callTxMaxJitter, callTxAvgJitter;
        public Double callTxMinLossPeriod, callTxMaxLossPeriod, callTxAvgLossPeriod;

        /** What this side received. */
        public Double callRxAvgBitrate, callRxPktLossPct;
        public Double callRxMinJitter, callRxMaxJitter, callRxAvgJitter;
        public Double callRxMinLossPeriod, callRxMaxLossPeriod, callRxAvgLossPeriod;

        /** The encoder. */
        public Double avgEncodeTimeT, avgTargetBitrate;
        /** How often it lowered its complexity to keep up. */
        public Double encoderCompStepdowns;

        /** The jitter buffer: its delay, the frames it dropped, and how often it had none. */
        public Double jbAvgDelay, jbMinDelay, jbMaxDelay, jbDiscards, jbEmpties;
    }
}
