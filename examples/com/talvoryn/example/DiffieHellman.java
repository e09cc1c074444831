package com.talvoryn.example;

import com.talvoryn.VoipCryptoCallback;
import java.math.BigInteger;
import java.security.SecureRandom;

/** Key agreement in the 1536-bit group of RFC 3526. */
public final class DiffieHellman implements VoipCryptoCallback {
    private static final String PRIME_DIGITS = "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1"
            + "29024E088A67CC74020BBEA63B139B22514A08798E3404DD"
            + "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245"
            + "E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
            + "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3D"
            + "C2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
            + "83655D23DCA3AD961C62F356208552BB9ED529077096966D"
            + "670C354E4ABC9804F1746C08CA237327FFFFFFFFFFFFFFFF";
    private static final BigInteger PRIME = new BigInteger(PRIME_DIGITS, 16);
    private static final BigInteger GENERATOR = BigInteger.TWO;
    private static final int EXPONENT_BITS = 256;

    private final SecureRandom random = new SecureRandom();

    @Override
    public BigInteger generateDiffieHellmanSharedPublicKey(byte[] publicValue) {
        BigInteger exponent = new BigInteger(EXPONENT_BITS, random).setBit(EXPONENT_BITS);
        write(GENERATOR.modPow(exponent, PRIME), publicValue);
        return exponent;
    }

    @Override
    public boolean generateDiffieHellmanSymmetricKey(
            BigInteger exponent, byte[] peerPublicValue, byte[] secret) {
        BigInteger peer = new BigInteger(1, peerPublicValue);
        // With 0, 1 or -1, anyone could tell the secret.
        if (peer.compareTo(BigInteger.TWO) < 0 || peer.add(BigInteger.TWO).compareTo(PRIME) > 0) {
            return false;
        }
        write(peer.modPow(exponent, PRIME), secret);
        return true;
    }

    @Override
    public byte[] generateRandomBytes(int count) {
        byte[] bytes = new byte[count];
        random.nextBytes(bytes);
        return bytes;
    }

    /** Big-endian and at full width, where {@code toByteArray} would vary in length. */
    private static void write(BigInteger value, byte[] bytes) {
        for (int i = 0; i < bytes.length; i++) {
            bytes[i] = value.shiftRight(8 * (bytes.length - 1 - i)).byteValue();
        }
    }
}
