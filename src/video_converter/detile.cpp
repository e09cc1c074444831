#include "video_converter/detile.h"

#include <libyuv/convert.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace {

constexpr uint64_t round_up(uint64_t value, uint64_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// One plane of the Z-ordered layout.
class ZigzagPlane {
public:
    ZigzagPlane(size_t row_bytes, size_t rows)
        : row_bytes_(row_bytes),
          rows_(rows),
          tiles_across_(round_up(row_bytes, 2 * kTileWidth) / kTileWidth),
          tiles_down_(round_up(rows, kTileHeight) / kTileHeight) {}

    uint64_t tiled_bytes() const { return uint64_t{kTileBytes} * tiles_across_ * tiles_down_; }
    size_t plain_bytes() const { return row_bytes_ * rows_; }

    // A tile row at a time, a few tiles side by side: each tile is read straight through, and each
    // row of the band is written whole cache lines at a time. Row by row, the reads would hop
    // across every tile of the band for one line of each, which takes a third longer at 720p.
    void detile(const uint8_t* tiles, uint8_t* plane) const {
        const size_t whole_tiles = row_bytes_ / kTileWidth;
        const size_t rest = row_bytes_ % kTileWidth;
        for (size_t tile_row = 0; tile_row < tiles_down_; ++tile_row) {
            const Band band{tiles, tile_row, plane + tile_row * kTileHeight * row_bytes_,
                            std::min(kTileHeight, rows_ - tile_row * kTileHeight)};
            size_t column = 0;
            for (; column + kTilesAtOnce <= whole_tiles; column += kTilesAtOnce) {
                copy_tiles<kTilesAtOnce>(band, column, kTileWidth);
            }
            for (; column < whole_tiles; ++column) copy_tiles<1>(band, column, kTileWidth);
            if (rest != 0) copy_tiles<1>(band, whole_tiles, rest);
        }
    }

private:
    static constexpr size_t kTileWidth = 64;
    static constexpr size_t kTileHeight = 32;
    static constexpr size_t kTileBytes = kTileWidth * kTileHeight;
    static constexpr size_t kTilesAtOnce = 4;

    struct Band {
        const uint8_t* tiles;
        size_t tile_row;
        uint8_t* plane;
        size_t lines;
    };

    // The first `width` bytes of each line of `kCount` neighbouring tiles of a band. A width of a
    // whole tile is a constant here, so that each line is a few moves.
    template <size_t kCount>
    [[gnu::always_inline]] void copy_tiles(const Band& band, size_t column, size_t width) const {
        std::array<const uint8_t*, kCount> from;
        for (size_t tile = 0; tile < kCount; ++tile) {
            from[tile] = band.tiles + tile_offset(column + tile, band.tile_row);
        }
        uint8_t* to = band.plane + column * kTileWidth;
        for (size_t line = 0; line < band.lines; ++line, to += row_bytes_) {
#pragma GCC unroll 4
            for (size_t tile = 0; tile < kCount; ++tile) {
                std::memcpy(to + tile * kTileWidth, from[tile] + line * kTileWidth, width);
            }
        }
    }

    size_t tile_offset(size_t column, size_t row) const {
        const size_t upper_row = row - row % 2;
        const size_t before_pair = upper_row * tiles_across_;
        if (upper_row + 1 == tiles_down_) return (before_pair + column) * kTileBytes;

        // A Z starts in the upper row, a flipped Z in the lower.
        const size_t group = column / 2;
        const size_t stroke = (group + row) % 2;
        return (before_pair + 4 * group + 2 * stroke + column % 2) * kTileBytes;
    }

    size_t row_bytes_;
    size_t rows_;
    size_t tiles_across_;
    size_t tiles_down_;
};

template <typename LumaPlane, typename ChromaPlane, uint64_t kChromaAlignment>
class TiledFrame {
public:
    TiledFrame(unsigned width, unsigned height)
        : luma_(width, height), chroma_(round_up(width, 2), round_up(height, 2) / 2) {}

    uint64_t tiled_bytes() const { return chroma_offset() + chroma_.tiled_bytes(); }

    void detile(const uint8_t* tiles, uint8_t* frame) const {
        luma_.detile(tiles, frame);
        chroma_.detile(tiles + chroma_offset(), frame + luma_.plain_bytes());
    }

private:
    uint64_t chroma_offset() const { return round_up(luma_.tiled_bytes(), kChromaAlignment); }

    LumaPlane luma_;
    ChromaPlane chroma_;
};

using QcomFrame = TiledFrame<ZigzagPlane, ZigzagPlane, 8192>;

// libyuv de-tiles this layout itself. It takes sizes, strides and offsets as int, and each of them
// is less than the tiled frame, which is shorter than 2 GiB.
class MtkFrame {
public:
    MtkFrame(unsigned width, unsigned height) : width_(width), height_(height) {}

    uint64_t tiled_bytes() const { return chroma_offset() + tiled_stride() * chroma_tile_rows(); }

    void detile(const uint8_t* tiles, uint8_t* frame) const {
        const auto stride = static_cast<int>(tiled_stride());
        const uint64_t luma_bytes = uint64_t{width_} * height_;
        libyuv::MM21ToNV12(tiles, stride, tiles + chroma_offset(), stride, frame,
                           static_cast<int>(width_), frame + luma_bytes,
                           static_cast<int>(round_up(width_, 2)), static_cast<int>(width_),
                           static_cast<int>(height_));
    }

private:
    static constexpr uint64_t kTileWidth = 16;
    static constexpr uint64_t kLumaTileHeight = 32;
    static constexpr uint64_t kChromaTileHeight = 16;

    uint64_t tiled_stride() const { return round_up(width_, kTileWidth); }
    uint64_t chroma_offset() const { return tiled_stride() * round_up(height_, kLumaTileHeight); }
    uint64_t chroma_tile_rows() const {
        return round_up(round_up(height_, 2) / 2, kChromaTileHeight);
    }

    unsigned width_;
    unsigned height_;
};

}  // namespace

void qcom_convert(const unsigned char* source, unsigned char* destination, unsigned width,
                  unsigned height) {
    QcomFrame(width, height).detile(source, destination);
}

uint64_t qcom_source_size(unsigned width, unsigned height) {
    return QcomFrame(width, height).tiled_bytes();
}

void mtk_convert(const unsigned char* source, unsigned char* destination, unsigned width,
                 unsigned height) {
    MtkFrame(width, height).detile(source, destination);
}

uint64_t mtk_source_size(unsigned width, unsigned height) {
    return MtkFrame(width, height).tiled_bytes();
}
