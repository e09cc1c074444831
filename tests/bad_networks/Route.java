package com.talvoryn.test;

/** The way that a call's audio takes. */
enum Route {
    DIRECT(1, Internet.Nat.PORT_PRESERVING),
    RELAYED(2, Internet.Nat.PORT_RANDOMISING);

    /** With both phones behind such a NAT, a call goes this way. */
    final Internet.Nat nat;

    private final int callTransport;

    Route(int callTransport, Internet.Nat nat) {
        this.callTransport = callTransport;
        this.nat = nat;
    }

    /** Waits until each phone both sends and receives this way. */
    void await(Phone... phones) {
        for (Phone phone : phones) {
            phone.await("is " + this, () -> phone.stat("callTransport") == callTransport);
        }
    }
}
