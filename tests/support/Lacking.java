package com.talvoryn.test;

import static java.nio.charset.StandardCharsets.ISO_8859_1;

import java.io.IOException;
import java.io.InputStream;

/** Loads the classes of an app that lacks one class or, unless that is empty, one member of it. */
public final class Lacking extends ClassLoader {
    private final String type;
    private final String member;

    public Lacking(String type, String member) {
        super(getPlatformClassLoader());
        this.type = type;
        this.member = member;
    }

    @Override
    protected Class<?> findClass(String name) throws ClassNotFoundException {
        try (InputStream in = getSystemResourceAsStream(name.replace('.', '/') + ".class")) {
            if (in == null || name.equals(type) && member.isEmpty()) {
                throw new ClassNotFoundException(name);
            }
            String code = new String(in.readAllBytes(), ISO_8859_1);
            if (name.equals(type)) {
                // Renames the member in the constant pool: a tag, a length, the text.
                String prefix = "\1\0" + (char) member.length();
                code = code.replace(prefix + member, prefix + "_".repeat(member.length()));
            }
            return defineClass(name, code.getBytes(ISO_8859_1), 0, code.length());
        } catch (IOException e) {
            throw new ClassNotFoundException(name, e);
        }
    }
}
