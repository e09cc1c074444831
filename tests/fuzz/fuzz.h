// What the fuzz targets share. Each target reads its input as a script of choices, laid out so that
// zeros choose what is well-formed and ordinary. Nearly any input therefore gets past the lengths,
// checksums and signatures, and a mutation changes one decision.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <vector>

#include "framework/base/bytes.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

inline void append(Bytes& bytes, std::span<const uint8_t> more) {
    std::ranges::copy(more, std::back_inserter(bytes));
}

/// Past its end it gives zeros. Never read it twice in one call's arguments or one sum: compilers
/// differ in the order, and an input must mean the same to all of them.
class Input : public ByteReader {
public:
    using ByteReader::ByteReader;

    unsigned below(unsigned limit) { return (limit <= 256 ? u8() : u16()) % limit; }
    bool one_in(unsigned count) { return below(count) == count - 1; }

    template <typename T>
    T one_of(std::initializer_list<T> choices) {
        return choices.begin()[below(choices.size())];
    }

    /// Small, at the edge of some type's range, or anything at all.
    int32_t number();

    /// Mostly around a frame's time, and now and then past every timeout.
    std::chrono::milliseconds pause();

    /// Up to `most` bytes of the input itself.
    Bytes junk(size_t most);

    /// Mostly leaves the bytes alone; else overwrites a few, cuts them short or adds to them.
    void damage(Bytes& bytes);
};

/// Each target defines it. No input may crash it, hang it or fail a `check`.
void run(Input& in);

/// Ends the program as a crash would, so that the input is kept.
void check(bool holds, const char* promise);

/// A place deep in the code under test, declared at namespace scope. The replay of a corpus fails
/// unless it passes them all, so that a target cannot go shallow unnoticed.
class Landmark {
public:
    explicit Landmark(const char* name);

    void pass_if(bool there) { passed_ |= there; }

    /// Prints those that no input has passed, and says whether there are none.
    static bool all_passed();

private:
    const char* name_;
    bool passed_ = false;
    const Landmark* next_;
};

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
