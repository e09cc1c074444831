// The status codes of the media framework (220000 and up) and of its audio devices (420000 and up).
#pragma once

#include "framework/base/status.h"

inline constexpr pj_status_t PJMEDIA_ERRNO_START = 220000;
inline constexpr pj_status_t PJMEDIA_CODEC_EUNSUP = 220080;
inline constexpr pj_status_t PJMEDIA_RTP_EINVER = 220122;
inline constexpr pj_status_t PJMEDIA_RTP_EINPT = 220124;
inline constexpr pj_status_t PJMEDIA_RTP_EINLEN = 220125;
inline constexpr pj_status_t PJMEDIA_ENCCLOCKRATE = 220161;
inline constexpr pj_status_t PJMEDIA_ENCSAMPLESPFRAME = 220162;
inline constexpr pj_status_t PJMEDIA_ENCBITS = 220164;
inline constexpr pj_status_t PJMEDIA_ENCCHANNEL = 220166;
inline constexpr pj_status_t PJMEDIA_SRTP_EINKEYLEN = 220221;
inline constexpr pj_status_t PJMEDIA_SRTP_ENOTSUPCRYPTO = 220222;
inline constexpr pj_status_t PJMEDIA_SRTP_ESDPREQCRYPTO = 220228;

/// A failure of the SRTP library is this plus the library's code.
inline constexpr pj_status_t PJMEDIA_LIBSRTP_ERRNO_BASE = 259799;

inline constexpr pj_status_t PJMEDIA_AUDIODEV_ERRNO_START = 420000;
inline constexpr pj_status_t PJMEDIA_EAUD_INVDEV = 420004;
inline constexpr pj_status_t PJMEDIA_EAUD_NODEV = 420005;
inline constexpr pj_status_t PJMEDIA_EAUD_INVCAP = 420008;

/// Gives the codes above their texts. The endpoint does it when it is created.
void pjmedia_register_error_texts();

/// Hands in the texts of the SRTP library's codes, which a higher layer knows.
void pjmedia_set_libsrtp_error_texts(const char* (*text_of)(int library_code));
