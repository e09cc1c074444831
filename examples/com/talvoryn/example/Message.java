package com.talvoryn.example;

import static java.nio.charset.StandardCharsets.UTF_8;

import java.net.URLDecoder;
import java.net.URLEncoder;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.stream.Collectors;
import java.util.stream.Stream;

/**
 * A signaling message as one line of named fields. An app has a format of its own for this.
 *
 * <p>The peer is the other party: the addressee on the way out, the sender on the way in.
 */
public final class Message {
    /** Sets a message apart from the other lines on a phone's standard streams. */
    public static final String PREFIX = "signal ";

    private static final HexFormat HEX = HexFormat.of();

    private final Map<String, String> fields = new LinkedHashMap<>();

    private Message() {}

    public Message(String type, String callId, String peer) {
        with("type", type).with("call", callId).with("peer", peer);
    }

    public static Message parse(String line) {
        Message message = new Message();
        for (String field : line.substring(PREFIX.length()).split(" ")) {
            String[] parts = field.split("=", 2);
            message.with(parts[0], URLDecoder.decode(parts[1], UTF_8));
        }
        return message;
    }

    @Override
    public String toString() {
        return fields.entrySet()
                .stream()
                .map(field -> field.getKey() + "=" + URLEncoder.encode(field.getValue(), UTF_8))
                .collect(Collectors.joining(" ", PREFIX, ""));
    }

    /** A null value leaves the field out. */
    public Message with(String name, String text) {
        if (text != null) {
            fields.put(name, text);
        }
        return this;
    }

    public Message with(String name, byte[] bytes) {
        return with(name, bytes == null ? null : HEX.formatHex(bytes));
    }

    public Message with(String name, byte[][] list) {
        return with(name, Stream.of(list).map(HEX::formatHex).collect(Collectors.joining(",")));
    }

    public Message with(String name, int... numbers) {
        Stream<String> texts = Arrays.stream(numbers).mapToObj(Integer::toString);
        return with(name, texts.collect(Collectors.joining(",")));
    }

    public String text(String name) {
        return fields.get(name);
    }

    public byte[] bytes(String name) {
        return fields.containsKey(name) ? HEX.parseHex(text(name)) : null;
    }

    public byte[][] list(String name) {
        return items(name).map(HEX::parseHex).toArray(byte[][] ::new);
    }

    public int number(String name) {
        return Integer.parseInt(text(name));
    }

    public int[] numbers(String name) {
        return items(name).mapToInt(Integer::parseInt).toArray();
    }

    private Stream<String> items(String name) {
        return Stream.of(fields.getOrDefault(name, "").split(",")).filter(item -> !item.isEmpty());
    }
}
