// A file being written that holds one Ogg stream. One thread at a time uses it.
//
// Each page reaches the file as soon as it is complete, so a full disk shows at once and all that
// came before it stays readable. Every failure is logged.
#pragma once

#include <ogg/ogg.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>

class OggFile {
public:
    explicit OggFile(std::string path) : path_(std::move(path)) {}
    OggFile(const OggFile&) = delete;
    OggFile& operator=(const OggFile&) = delete;
    ~OggFile() { close(); }

    /// Creates or truncates the file, in place of any that is still open.
    bool open();
    bool begin_stream();
    /// Writes a packet on a page of its own. The log calls it the `ordinal` page, as "first".
    bool write_header(std::span<const uint8_t> packet, const char* ordinal);
    /// Writes the pages that this packet completes: all that are left, if it is the last.
    bool write_packet(std::span<const uint8_t> packet, int64_t granule_position, bool is_last);
    /// True also when nothing is open.
    bool close();

private:
    bool submit(std::span<const uint8_t> packet, int64_t granule_position, bool is_last);
    bool write_page(const ogg_page& page, const char* kind);

    const std::string path_;
    std::FILE* file_ = nullptr;
    ogg_stream_state stream_{};
};
