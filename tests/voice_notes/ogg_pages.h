// An Ogg file taken apart into its pages, without the library that wrote it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace test {

struct OggPage {
    static constexpr size_t kSegmentTable = 27;

    std::string bytes;

    int flags() const { return field<uint8_t>(5); }
    int64_t granule_position() const { return field<int64_t>(6); }
    uint32_t serial_number() const { return field<uint32_t>(14); }
    size_t segments() const { return field<uint8_t>(26); }
    std::string body() const { return bytes.substr(kSegmentTable + segments()); }

    template <typename T>
    T field(size_t offset) const {
        T value;
        std::memcpy(&value, &bytes.at(offset), sizeof value);
        return value;
    }
};

inline std::vector<OggPage> pages_of(std::string file) {
    std::vector<OggPage> pages;
    while (!file.empty()) {
        OggPage page{file};
        size_t size = OggPage::kSegmentTable + page.segments();
        for (size_t i = 0; i < page.segments(); ++i) {
            size += page.field<uint8_t>(OggPage::kSegmentTable + i);
        }
        pages.push_back({file.substr(0, size)});
        file.erase(0, size);
    }
    return pages;
}

}  // namespace test
