// The tiled layouts in which two families of hardware decoders hand over their frames.
//
// Both are NV12 cut into tiles. A `_convert` function reads at most the `_source_size` of the frame
// and writes it as plain NV12, exactly `FrameSize::yuv_bytes()` long. Width and height are
// positive, and the source is shorter than 2 GiB.
#pragma once

#include <cstdint>

/// Tiles of 64 x 32 bytes, each plane padded to 128 by 32. Tile rows are stored in pairs, each
/// group of 2 x 2 tiles as a Z and a flipped Z in turn:
///
///     0  1  6  7  8  9 14 15
///     2  3  4  5 10 11 12 13
///
/// A last row without a partner is stored in order. Chroma starts on a multiple of 8192 bytes.
void qcom_convert(const unsigned char* source, unsigned char* destination, unsigned width,
                  unsigned height);
uint64_t qcom_source_size(unsigned width, unsigned height);

/// Luma tiles of 16 x 32 and chroma tiles of 16 x 16 bytes in raster order, the frame padded to 16
/// by 32: the layout that libyuv calls MM21, and de-tiles.
void mtk_convert(const unsigned char* source, unsigned char* destination, unsigned width,
                 unsigned height);
uint64_t mtk_source_size(unsigned width, unsigned height);
