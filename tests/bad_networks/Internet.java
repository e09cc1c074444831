package com.talvoryn.test;

import com.talvoryn.host.Relay;
import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.extension.AfterEachCallback;
import org.junit.jupiter.api.extension.BeforeEachCallback;
import org.junit.jupiter.api.extension.ExtensionContext;

/**
 * A small internet for each test, with no link to any other. Its backbone routes between homes and
 * has the relay; each home has a NAT router, and room for one phone.
 *
 * <pre>
 * phone 192.168.n.2 --- 192.168.n.1 router 10.0.n.2 --- 10.0.n.1 backbone 10.0.0.1 relay
 * </pre>
 */
final class Internet implements BeforeEachCallback, AfterEachCallback {
    enum Nat {
        PORT_PRESERVING("masquerade"),
        PORT_RANDOMISING("masquerade fully-random");

        private final String rule;

        Nat(String rule) {
            this.rule = rule;
        }
    }

    /** The network side of one phone. */
    final class Host {
        private final Namespace namespace;
        private int home;

        private Host(Nat nat) throws IOException {
            namespace = keep(backbone.sibling());
            settleBehind(nat);
        }

        Phone.Setup setup() {
            return new Phone.Setup().under(namespace.launcher()).at("auto");
        }

        /** As the rest of the internet sees it. */
        String publicAddress() {
            return "10.0." + home + ".2";
        }

        /**
         * From now on its packets to the address are refused as they are sent, and those from the
         * address are lost, as when a route is gone.
         */
        void cutOff(String address) {
            namespace.run("nft add table cut",
                    "nft add chain cut out '{ type filter hook output priority 0; }'",
                    "nft add rule cut out ip daddr " + address + " drop",
                    "nft add chain cut in '{ type filter hook input priority 0; }'",
                    "nft add rule cut in ip saddr " + address + " drop");
        }

        /** Loses its address, and gets another in a new home. */
        void moveBehind(Nat nat) throws IOException {
            namespace.run("ip link delete uplink");
            settleBehind(nat);
        }

        private void settleBehind(Nat nat) throws IOException {
            home = ++homes;
            Namespace router = keep(backbone.sibling());
            link(backbone, router, "10.0." + home);
            link(router, namespace, "192.168." + home);
            // A router that took in strangers' packets would hold their ports against the phone.
            router.run(FORWARD, "nft add table home",
                    "nft add chain home out '{ type nat hook postrouting priority srcnat; }'",
                    "nft add rule home out oifname uplink " + nat.rule,
                    "nft add chain home in '{ type filter hook input priority 0; policy drop; }'");
        }
    }

    private static final String RELAY_ADDRESS = "10.0.0.1";
    private static final String FORWARD = "echo 1 >/proc/sys/net/ipv4/ip_forward";

    private final List<Namespace> namespaces = new ArrayList<>();
    private Namespace backbone;
    private int homes;

    @Override
    public void beforeEach(ExtensionContext context) throws IOException {
        backbone = keep(Namespace.create());
        backbone.run(FORWARD, "ip link set lo up", "ip address add " + RELAY_ADDRESS + " dev lo");
    }

    Relay relay() throws IOException {
        return new Relay(backbone.launcher(), RELAY_ADDRESS);
    }

    /** Another relay on the backbone, at 10.0.0.n. */
    Relay relay(int n) throws IOException {
        String address = "10.0.0." + n;
        backbone.run("ip address add " + address + " dev lo");
        return new Relay(backbone.launcher(), address);
    }

    Host hostBehind(Nat nat) throws IOException {
        return new Host(nat);
    }

    /** Sees every packet that leaves a home. */
    Wiretap tap() throws IOException {
        return new Wiretap(backbone);
    }

    /** From now on the backbone loses every packet, and tells nobody. */
    void cut() {
        backbone.run("nft add table outage",
                "nft add chain outage in '{ type filter hook prerouting priority 0; policy drop; }'");
    }

    void mend() {
        backbone.run("nft delete table outage");
    }

    private Namespace keep(Namespace namespace) {
        namespaces.add(namespace);
        return namespace;
    }

    private void link(Namespace gateway, Namespace client, String subnet) {
        String device = "home" + homes;
        gateway.run("ip link add " + device + " type veth peer uplink netns " + client.pid(),
                "ip address add " + subnet + ".1/24 dev " + device,
                "ip link set " + device + " up");
        client.run("ip address add " + subnet + ".2/24 dev uplink", "ip link set uplink up",
                "ip route add default via " + subnet + ".1");
    }

    @Override
    public void afterEach(ExtensionContext context) {
        namespaces.forEach(Namespace::close);
    }
}
