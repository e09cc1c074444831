package com.talvoryn;

import java.nio.ByteBuffer;

/**
 * Crops and scales decoded video frames, and converts them to a planar or semi-planar layout.
 *
 * <p>Formats are the media codec's colour formats:
 *
 * <table>
 *   <caption>Layout of each format</caption>
 *   <tr><th>format</th><th>as the source</th><th>as the target</th></tr>
 *   <tr><td>21, 39, 40, 0x7F000100</td><td>NV12</td><td>NV12</td></tr>
 *   <tr><td>0x7FA30C00</td><td>NV12</td><td>NV21</td></tr>
 *   <tr><td>0x7FA30C03, 0x7F000001</td><td>NV12 in the vendor's tiles</td><td>NV12</td></tr>
 *   <tr><td>11</td><td>24-bit RGB, bottom row first</td><td>I420</td></tr>
 *   <tr><td>any other</td><td>I420</td><td>I420</td></tr>
 * </table>
 *
 * <p>A YUV frame takes {@code w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2)} bytes. Threads may share
 * a converter: its calls take turns, while different converters work in parallel, and a call that
 * comes after a {@link #release} throws {@link IllegalStateException}. A call that throws an
 * exception writes nothing and leaves the converter as it was; a native crash inside any method is
 * thrown as an {@link Error}.
 */
public final class VideoFrameConverter {
    /**
     * Names the file that gets one line, {@code time=<seconds> signal=<number>}, whenever a fatal
     * signal reaches the process. Null ends that.
     *
     * @throws IllegalArgumentException if the path holds the character U+0000, which no file name
     *     can, or takes more than 4095 bytes in UTF-8; the path before stays in force
     */
    public static native void setLogFilePath(String path);

    /** Returns the handle of a new converter, which is never 0. */
    public static native int create();

    /**
     * Frees a converter, once a call that another thread is making on it has ended. The handle 0 is
     * ignored.
     *
     * @throws IllegalStateException if the handle is unknown
     */
    public static native void release(int handle);

    /**
     * Sets the geometry of the frames to come. All four edges of the crop belong to it.
     *
     * @throws IllegalArgumentException if a size is not positive, or the crop leaves the source or
     *     has a side above 32767
     * @throws IllegalStateException if the handle is unknown
     * @throws OutOfMemoryError if there is no memory for the work buffers
     */
    public static native void configure(int handle, int sourceFormat, int sourceWidth,
            int sourceHeight, int cropLeft, int cropTop, int cropRight, int cropBottom,
            int targetFormat, int targetWidth, int targetHeight);

    /**
     * Converts one frame. It starts at index 0 of each buffer, whatever the position and limit.
     * While the target is wider or higher than 672 pixels, nothing is done.
     *
     * @throws IllegalArgumentException if a buffer is null, not direct or too small, or the target
     *     is read-only
     * @throws IllegalStateException if the handle is unknown or the converter is not configured
     * @throws RuntimeException if the pixel library refuses the frame
     */
    public static native void convertFrame(int handle, ByteBuffer source, ByteBuffer target);
}
