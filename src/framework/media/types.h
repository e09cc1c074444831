// The words that all of the media framework shares.
#pragma once

#include <cstdint>

enum pjmedia_type { PJMEDIA_TYPE_NONE, PJMEDIA_TYPE_AUDIO };

/// A set of two bits. The network and the sound device each have their own names for them.
enum pjmedia_dir {
    PJMEDIA_DIR_NONE = 0,
    PJMEDIA_DIR_ENCODING = 1,
    PJMEDIA_DIR_DECODING = 2,
    PJMEDIA_DIR_ENCODING_DECODING = 3,
    PJMEDIA_DIR_CAPTURE = PJMEDIA_DIR_ENCODING,
    PJMEDIA_DIR_PLAYBACK = PJMEDIA_DIR_DECODING,
    PJMEDIA_DIR_CAPTURE_PLAYBACK = PJMEDIA_DIR_ENCODING_DECODING,
};

enum pjmedia_format_id {
    PJMEDIA_FORMAT_L16,      ///< 16-bit PCM in the machine's byte order
    PJMEDIA_FORMAT_ENCODED,  ///< a codec's frames, passed on as they are
};
