package com.talvoryn.test;

import com.talvoryn.util.Log;
import java.util.ArrayList;
import java.util.List;

/** Keeps the library's log lines, each as its level's letter, a blank and the message. */
public final class CapturedLog implements AutoCloseable {
    private final List<String> lines = new ArrayList<>();

    public CapturedLog() {
        Log.setSink(this::add);
    }

    private synchronized void add(char level, String message) {
        lines.add(level + " " + message);
    }

    public synchronized List<String> lines() {
        return List.copyOf(lines);
    }

    public List<String> errors() {
        return lines().stream().filter(line -> line.startsWith("e ")).toList();
    }

    /** Whether any line holds the text. */
    public boolean contains(String text) {
        return lines().stream().anyMatch(line -> line.contains(text));
    }

    @Override
    public String toString() {
        return String.join("\n", lines());
    }

    @Override
    public void close() {
        Log.setSink(null);
    }
}
