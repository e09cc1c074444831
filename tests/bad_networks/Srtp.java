package com.talvoryn.test;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;

import java.nio.ByteBuffer;
import java.security.GeneralSecurityException;
import java.util.Arrays;
import java.util.List;
import javax.crypto.Cipher;
import javax.crypto.Mac;
import javax.crypto.spec.IvParameterSpec;
import javax.crypto.spec.SecretKeySpec;

/** Opens one sender's RTP packets as RFC 3711 says: AES_CM_128_HMAC_SHA1_32. */
final class Srtp {
    static final int RTP_HEADER_SIZE = 12;

    private static final int KEY_SIZE = 16;
    private static final int SALT_SIZE = 14;
    private static final int AUTHENTICATION_KEY_SIZE = 20;
    private static final int TAG_SIZE = 4;

    private final byte[] masterKey;
    private final byte[] masterSalt;
    private final byte[] cipherKey;
    private final byte[] authenticationKey;
    private final byte[] salt;
    /** Of the last packet: its sequence number, and above that how often those have wrapped. */
    private long index = -1;

    Srtp(byte[] keyAndSalt) throws GeneralSecurityException {
        masterKey = Arrays.copyOf(keyAndSalt, KEY_SIZE);
        masterSalt = Arrays.copyOfRange(keyAndSalt, KEY_SIZE, KEY_SIZE + SALT_SIZE);
        cipherKey = derive(0, KEY_SIZE);
        authenticationKey = derive(1, AUTHENTICATION_KEY_SIZE);
        salt = derive(2, SALT_SIZE);
    }

    List<byte[]> secrets() {
        return List.of(masterKey, masterSalt, cipherKey, authenticationKey, salt);
    }

    /** Returns the payload in the clear, and fails unless the packet was made with these keys. */
    byte[] open(byte[] packet) throws GeneralSecurityException {
        ByteBuffer header = ByteBuffer.wrap(packet);
        index = index < 0 ? header.getChar(2) : index + (short) (header.getChar(2) - index);
        int end = packet.length - TAG_SIZE;

        Mac mac = Mac.getInstance("HmacSHA1");
        mac.init(new SecretKeySpec(authenticationKey, "HmacSHA1"));
        mac.update(packet, 0, end);
        byte[] tag = mac.doFinal(ByteBuffer.allocate(4).putInt((int) (index >> 16)).array());
        assertArrayEquals(
                Arrays.copyOf(tag, TAG_SIZE), Arrays.copyOfRange(packet, end, packet.length));

        ByteBuffer nonce = ByteBuffer.allocate(16).putInt(4, header.getInt(8));
        nonce.putLong(8, index << 16);
        return crypt(cipherKey, salt, nonce, Arrays.copyOfRange(packet, RTP_HEADER_SIZE, end));
    }

    private byte[] derive(int label, int size) throws GeneralSecurityException {
        ByteBuffer nonce = ByteBuffer.allocate(16).put(7, (byte) label);
        return crypt(masterKey, masterSalt, nonce, new byte[size]);
    }

    private static byte[] crypt(byte[] key, byte[] salt, ByteBuffer nonce, byte[] bytes)
            throws GeneralSecurityException {
        byte[] counter = nonce.array();
        for (int i = 0; i < salt.length; i++) {
            counter[i] ^= salt[i];
        }
        Cipher aes = Cipher.getInstance("AES/CTR/NoPadding");
        aes.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(key, "AES"), new IvParameterSpec(counter));
        return aes.doFinal(bytes);
    }
}
