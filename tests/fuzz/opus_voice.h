#pragma once

#include "tests/fuzz/fuzz.h"

namespace fuzz {

/// A source of Opus packets.
class OpusVoice {
public:
    /// The next stretch of real speech, in that many frames of 20 ms.
    Bytes speech(unsigned frames = 1);

    /// Speech, speech that claims to be something else, many tiny frames, or junk.
    Bytes some_packet(Input& in);

private:
    size_t frames_spoken_ = 0;
};

}  // namespace fuzz
