/*
 * Feeds packets to libogg and writes each page that comes out to the file, header before body. The
 * order is `open`, `begin_stream`, the headers, the packets, `close`; `open` clears the stream
 * state, so `begin_stream` has to follow it. `write_page` notes where the last page ended, and
 * `write_packet` measures from there to decide when to force a page out.
 */
#include "voice_notes/ogg_file.h"

#include <cerrno>

#include "runtime/log.h"

namespace {

constexpr int kSerialNumber = 0;

}  // namespace

bool OggFile::open() {
    close();
    file_ = std::fopen(path_.c_str(), "wbe");
    if (!file_) {
        tl_log_e("error opening file (%s) for writing (errno=%d)", path_.c_str(), errno);
        return false;
    }
    // With stdio's own buffer, a finished page could sit in memory and be lost with the process,
    // and a full disk would show only at a later write.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    return true;
}

bool OggFile::begin_stream(int64_t longest_page) {
    longest_page_ = longest_page;
    last_page_end_ = 0;
    if (ogg_stream_init(&stream_, kSerialNumber) == 0) return true;
    tl_log_e_str("error initializing ogg stream");
    return false;
}

bool OggFile::write_header(std::span<const uint8_t> packet, const char* ordinal) {
    if (!submit(packet, 0, false)) {
        tl_log_e_str("error writing packet to ogg stream");
        return false;
    }
    ogg_page page;
    // Flushing closes the page however empty it is, which keeps the next packet off it.
    if (ogg_stream_flush(&stream_, &page) == 0) {
        tl_log_e("error flushing %s packet to page", ordinal);
        return false;
    }
    return write_page(page, ordinal);
}

bool OggFile::write_packet(std::span<const uint8_t> packet, int64_t granule_position,
                           bool is_last) {
    if (!submit(packet, granule_position, is_last)) {
        tl_log_e_str("error writing iovec to ogg stream");
        return false;
    }
    // With a limit of 19200 and packets of 960, the twentieth packet after a page end at 0 gives
    // 19200 - 0 and closes the page.
    const bool page_is_long = granule_position - last_page_end_ >= longest_page_;
    const auto next_page = is_last || page_is_long ? ogg_stream_flush : ogg_stream_pageout;
    ogg_page page;
    while (next_page(&stream_, &page) != 0) {
        if (!write_page(page, "ogg")) return false;
    }
    return true;
}

bool OggFile::close() {
    ogg_stream_clear(&stream_);
    if (!file_ || std::fclose(std::exchange(file_, nullptr)) == 0) return true;
    tl_log_e("error closing file (%s) (errno=%d)", path_.c_str(), errno);
    return false;
}

bool OggFile::submit(std::span<const uint8_t> packet, int64_t granule_position, bool is_last) {
    ogg_iovec_t bytes{const_cast<uint8_t*>(packet.data()), packet.size()};
    return ogg_stream_iovecin(&stream_, &bytes, 1, is_last, granule_position) == 0;
}

bool OggFile::write_page(const ogg_page& page, const char* kind) {
    const auto write = [&](const unsigned char* bytes, size_t size, const char* part) {
        if (std::fwrite(bytes, 1, size, file_) == size) return true;
        tl_log_e("error writing %s page %s to file", kind, part);
        return false;
    };
    if (!write(page.header, page.header_len, "header") ||
        !write(page.body, page.body_len, "body")) {
        return false;
    }
    // A page on which no packet ends has the granule position -1, and must not move the mark.
    if (const int64_t end = ogg_page_granulepos(&page); end >= 0) last_page_end_ = end;
    return true;
}
