package com.talvoryn;

import java.math.BigInteger;

/**
 * Agrees on a call's keys, by Diffie-Hellman in a group of 1536 bits.
 *
 * <p>A method is called on the thread that is inside {@link Voip#startCall} or a {@code
 * nativeHandle} method. Commands are refused from inside it. One that throws has failed.
 */
public interface VoipCryptoCallback {
    /**
     * Fills the 192 bytes with a new public value.
     *
     * @return its private part, which the library only hands back; or null, and then the call's
     *     keys travel in its signaling messages
     */
    BigInteger generateDiffieHellmanSharedPublicKey(byte[] publicValue);

    /**
     * Fills the 192 bytes of {@code secret} with what both sides now share.
     *
     * @return false if the peer's value is not acceptable, which fails the call
     */
    boolean generateDiffieHellmanSymmetricKey(
            BigInteger keyAgreement, byte[] peerPublicValue, byte[] secret);

    /** Returns secure random bytes; or null, and the library draws its own from the system. */
    byte[] generateRandomBytes(int count);
}
