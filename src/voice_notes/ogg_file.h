// A file being written that holds one Ogg stream. One thread at a time uses it.
//
// Each page reaches the file as soon as it is complete, so a full disk shows at once and all that
// came before it stays readable; so does all but the last page of a file whose writer was killed.
// Every failure is logged.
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
    /// Begins the stream. A page closes once its packets reach `longest_page` in granule positions,
    /// or when it is full: whichever comes first.
    bool begin_stream(int64_t longest_page);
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
    int64_t longest_page_ = 0;
    int64_t last_page_end_ = 0;  ///< the granule position of the last page written
};
