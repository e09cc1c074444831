// The bounds-checked reader and writer behind every wire format. Numbers are big-endian unless the
// name says otherwise.
//
// A step past the end fails the reader or writer for good: reads give zeros and empty spans, writes
// do nothing. So a parser takes all its fields and asks `ok()` once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

/// What the reader and the writer share: a position that cannot leave its bytes.
template <typename Byte>
class ByteCursor {
public:
    explicit constexpr ByteCursor(std::span<Byte> bytes) : bytes_(bytes) {}

    [[nodiscard]] constexpr bool ok() const { return ok_; }
    constexpr size_t position() const { return position_; }
    constexpr size_t remaining() const { return ok_ ? bytes_.size() - position_ : 0; }

protected:
    constexpr std::span<Byte> advance(size_t count) {
        if (count > remaining()) ok_ = false;
        if (!ok_) return {};
        position_ += count;
        return bytes_.subspan(position_ - count, count);
    }

    constexpr std::span<Byte> passed() const { return bytes_.first(position_); }

private:
    std::span<Byte> bytes_;
    size_t position_ = 0;
    bool ok_ = true;
};

class ByteReader : public ByteCursor<const uint8_t> {
public:
    using ByteCursor::ByteCursor;

    constexpr uint8_t u8() { return static_cast<uint8_t>(big_endian(1)); }
    constexpr uint16_t u16() { return static_cast<uint16_t>(big_endian(2)); }
    constexpr uint32_t u24() { return static_cast<uint32_t>(big_endian(3)); }
    constexpr uint32_t u32() { return static_cast<uint32_t>(big_endian(4)); }
    constexpr uint64_t u64() { return big_endian(8); }
    constexpr uint32_t u32_le() { return __builtin_bswap32(u32()); }

    /// The next `count` bytes, in place.
    constexpr std::span<const uint8_t> bytes(size_t count) { return advance(count); }
    constexpr std::span<const uint8_t> rest() { return advance(remaining()); }
    constexpr void skip(size_t count) { advance(count); }

    /// Fills `out` with the next bytes, or leaves it alone when there are too few.
    constexpr void copy_to(std::span<uint8_t> out) {
        std::ranges::copy(advance(out.size()), out.begin());
    }

private:
    constexpr uint64_t big_endian(size_t size) {
        uint64_t value = 0;
        for (const uint8_t byte : advance(size)) value = value << 8 | byte;
        return value;
    }
};

class ByteWriter : public ByteCursor<uint8_t> {
    // Ahead of its callers, or clang 14 cannot run them at compile time.
    constexpr void copy(const auto& source) {
        const auto out = advance(source.size());
        std::copy_n(source.begin(), out.size(), out.begin());
    }

public:
    using ByteCursor::ByteCursor;

    constexpr void u8(uint8_t value) { big_endian(value, 1); }
    constexpr void u16(uint16_t value) { big_endian(value, 2); }
    constexpr void u24(uint32_t value) { big_endian(value, 3); }
    constexpr void u32(uint32_t value) { big_endian(value, 4); }
    constexpr void u64(uint64_t value) { big_endian(value, 8); }
    constexpr void u16_le(uint16_t value) { u16(__builtin_bswap16(value)); }
    constexpr void u32_le(uint32_t value) { u32(__builtin_bswap32(value)); }

    constexpr void bytes(std::span<const uint8_t> bytes) { copy(bytes); }
    constexpr void text(std::string_view text) { copy(text); }
    constexpr void zeros(size_t count) { std::ranges::fill(advance(count), uint8_t{0}); }

    /// All that has been written.
    constexpr std::span<uint8_t> written() const { return passed(); }

private:
    // From the last byte, the least significant, back to the first.
    constexpr void big_endian(uint64_t value, size_t size) {
        const std::span<uint8_t> out = advance(size);
        for (auto byte = out.rbegin(); byte != out.rend(); ++byte, value >>= 8) {
            *byte = static_cast<uint8_t>(value);
        }
    }
};
