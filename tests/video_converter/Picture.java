package com.talvoryn.test;

import java.nio.ByteBuffer;
import java.util.function.IntBinaryOperator;

/** A YUV picture as three functions of position, which can lay itself out in any format. */
record Picture(
        int width, int height, IntBinaryOperator y, IntBinaryOperator u, IntBinaryOperator v) {
    /** No two neighbours are related, so any misplaced byte shows. */
    static IntBinaryOperator noise(int seed) {
        return (x, y) -> {
            int mixed = (x * 7919 + y * 104729 + seed * 1299709) * 0x9E3779B1;
            return (mixed ^ mixed >>> 15) * 0x85EBCA6B >>> 24;
        };
    }

    static Picture ofNoise(int width, int height) {
        return new Picture(width, height, noise(1), noise(2), noise(3));
    }

    /** BT.601 at studio range, with each chroma sample the mean of its pixels. */
    static Picture ofRgb(
            int width, int height, IntBinaryOperator r, IntBinaryOperator g, IntBinaryOperator b) {
        interface Mix {
            IntBinaryOperator of(int base, double red, double green, double blue);
        }
        Mix mix = (base, red, green, blue) -> (x, y) -> {
            int column = Math.min(x, width - 1);
            int row = Math.min(y, height - 1);
            return (int) Math.round(base + red * r.applyAsInt(column, row)
                    + green * g.applyAsInt(column, row) + blue * b.applyAsInt(column, row));
        };
        return new Picture(width, height, mix.of(16, 0.257, 0.504, 0.098),
                shrunk(mix.of(128, -0.148, -0.291, 0.439), 2),
                shrunk(mix.of(128, 0.439, -0.368, -0.071), 2));
    }

    Picture cropped(int left, int top, int newWidth, int newHeight) {
        return new Picture(newWidth, newHeight, moved(y, left, top), moved(u, left / 2, top / 2),
                moved(v, left / 2, top / 2));
    }

    Picture shrunk(int factor) {
        return new Picture(width / factor, height / factor, shrunk(y, factor), shrunk(u, factor),
                shrunk(v, factor));
    }

    ByteBuffer i420() {
        ByteBuffer out = ByteBuffer.allocateDirect(yuvBytes());
        put(out, y, 0, 0, width, height);
        put(out, u, 0, 0, half(width), half(height));
        put(out, v, 0, 0, half(width), half(height));
        return out;
    }

    ByteBuffer nv12() {
        ByteBuffer out = ByteBuffer.allocateDirect(yuvBytes());
        put(out, y, 0, 0, width, height);
        put(out, this::uv, 0, 0, 2 * half(width), half(height));
        return out;
    }

    ByteBuffer nv21() {
        return new Picture(width, height, y, v, u).nv12();
    }

    ByteBuffer mtkTiles() {
        int paddedWidth = roundUp(width, 16);
        int paddedHeight = roundUp(height, 32);
        ByteBuffer out = ByteBuffer.allocateDirect(paddedWidth * paddedHeight * 3 / 2);
        putRasterTiles(out, y, paddedWidth, paddedHeight, 32);
        putRasterTiles(out, this::uv, paddedWidth, paddedHeight / 2, 16);
        return out;
    }

    ByteBuffer qcomTiles() {
        int paddedWidth = roundUp(width, 128);
        int lumaRows = roundUp(height, 32);
        int chromaRows = roundUp(half(height), 32);
        int chromaStart = roundUp(paddedWidth * lumaRows, 8192);
        ByteBuffer out = ByteBuffer.allocateDirect(chromaStart + paddedWidth * chromaRows);
        putZigzagTiles(out, y, paddedWidth, lumaRows);
        putZigzagTiles(out.position(chromaStart), this::uv, paddedWidth, chromaRows);
        return out;
    }

    private static void putRasterTiles(
            ByteBuffer out, IntBinaryOperator plane, int width, int height, int tileHeight) {
        for (int top = 0; top < height; top += tileHeight) {
            for (int left = 0; left < width; left += 16) {
                put(out, plane, left, top, 16, tileHeight);
            }
        }
    }

    /** Walks the tiles in the order in which they are stored, each stroke two tiles long. */
    private static void putZigzagTiles(
            ByteBuffer out, IntBinaryOperator plane, int width, int height) {
        for (int top = 0; top < height; top += 64) {
            for (int left = 0; left < width; left += 128) {
                int[] strokes = left % 256 == 0 ? new int[] {0, 32} : new int[] {32, 0};
                for (int down : top + 32 == height ? new int[] {0} : strokes) {
                    put(out, plane, left, top + down, 64, 32);
                    put(out, plane, left + 64, top + down, 64, 32);
                }
            }
        }
    }

    static void put(
            ByteBuffer out, IntBinaryOperator plane, int left, int top, int width, int height) {
        for (int y = top; y < top + height; y++) {
            for (int x = left; x < left + width; x++) {
                out.put((byte) plane.applyAsInt(x, y));
            }
        }
    }

    private int uv(int x, int row) {
        return (x % 2 == 0 ? u : v).applyAsInt(x / 2, row);
    }

    private int yuvBytes() {
        return width * height + 2 * half(width) * half(height);
    }

    private static IntBinaryOperator moved(IntBinaryOperator plane, int left, int top) {
        return (x, y) -> plane.applyAsInt(x + left, y + top);
    }

    private static IntBinaryOperator shrunk(IntBinaryOperator plane, int factor) {
        return (x, y) -> {
            double sum = 0;
            for (int i = 0; i < factor * factor; i++) {
                sum += plane.applyAsInt(x * factor + i % factor, y * factor + i / factor);
            }
            return (int) Math.round(sum / factor / factor);
        };
    }

    private static int half(int side) {
        return (side + 1) / 2;
    }

    private static int roundUp(int value, int multiple) {
        return (value + multiple - 1) / multiple * multiple;
    }
}
