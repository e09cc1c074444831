#include "video_converter/detile.h"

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

// One plane of the raster-ordered layout.
template <size_t kTileHeight>
class RasterPlane {
public:
    RasterPlane(size_t row_bytes, size_t rows) : row_bytes_(row_bytes), rows_(rows) {}

    uint64_t tiled_bytes() const {
        return round_up(row_bytes_, kTileWidth) * round_up(rows_, kTileHeight);
    }
    size_t plain_bytes() const { return row_bytes_ * rows_; }

    // Row by row, each cache line of a tile would be fetched four times: that takes 40 % longer.
    void detile(const uint8_t* tiles, uint8_t* plane) const {
        constexpr size_t kRowsPerCacheLine = 4;
        size_t row = 0;
        for (; row + kRowsPerCacheLine <= rows_; row += kRowsPerCacheLine) {
            copy_rows<kRowsPerCacheLine>(tiles, plane, row);
        }
        for (; row < rows_; ++row) copy_rows<1>(tiles, plane, row);
    }

private:
    static constexpr size_t kTileWidth = 16;

    template <size_t kRows>
    void copy_rows(const uint8_t* tiles, uint8_t* plane, size_t first) const {
        const size_t stride = row_bytes_;
        const size_t in_tile = first % kTileHeight;
        const uint8_t* from =
            tiles + (first - in_tile) * round_up(stride, kTileWidth) + in_tile * kTileWidth;
        uint8_t* to = plane + first * stride;
        const auto copy_columns = [&](size_t count) {
#pragma GCC unroll 4
            for (size_t row = 0; row < kRows; ++row) {
                std::memcpy(to + row * stride, from + row * kTileWidth, count);
            }
            from += kTileWidth * kTileHeight;
            to += count;
        };
        for (size_t tile = 0; tile < stride / kTileWidth; ++tile) copy_columns(kTileWidth);
        if (stride % kTileWidth != 0) copy_columns(stride % kTileWidth);
    }

    size_t row_bytes_;
    size_t rows_;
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
using MtkFrame = TiledFrame<RasterPlane<32>, RasterPlane<16>, 1>;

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
