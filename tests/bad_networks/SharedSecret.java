package com.talvoryn.test;

import com.talvoryn.Voip;
import com.talvoryn.VoipCryptoCallback;
import com.talvoryn.example.DiffieHellman;
import java.math.BigInteger;
import java.util.HexFormat;

/** Runs in a phone, and gives away what its key agreement arrives at. */
public final class SharedSecret implements VoipCryptoCallback {
    private static volatile String secret;

    private final DiffieHellman agreement = new DiffieHellman();

    public static void watch() {
        Voip.nativeRegisterCryptoCallback(new SharedSecret());
    }

    public static String inHex() {
        return secret;
    }

    @Override
    public BigInteger generateDiffieHellmanSharedPublicKey(byte[] publicValue) {
        return agreement.generateDiffieHellmanSharedPublicKey(publicValue);
    }

    @Override
    public boolean generateDiffieHellmanSymmetricKey(
            BigInteger exponent, byte[] peerPublicValue, byte[] shared) {
        boolean ok = agreement.generateDiffieHellmanSymmetricKey(exponent, peerPublicValue, shared);
        secret = HexFormat.of().formatHex(shared);
        return ok;
    }

    @Override
    public byte[] generateRandomBytes(int count) {
        return agreement.generateRandomBytes(count);
    }
}
