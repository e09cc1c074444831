package com.talvoryn.test;

import java.nio.ByteBuffer;
import java.util.HexFormat;

/** Native records, written out by hand. */
final class Records {
    private Records() {}

    /** Puts in fields such as "97=03 101=0a0b": a decimal offset, and hexadecimal bytes. */
    static byte[] with(ByteBuffer record, String fields) {
        for (String field : fields.isEmpty() ? new String[0] : fields.split(" +")) {
            String[] parts = field.split("=");
            record.put(Integer.parseInt(parts[0]), HexFormat.of().parseHex(parts[1]));
        }
        return record.array();
    }
}
