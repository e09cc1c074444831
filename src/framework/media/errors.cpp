#include "framework/media/errors.h"

#include <atomic>

namespace {

struct ErrorText {
    pj_status_t code;
    std::string_view text;
};

constexpr ErrorText kTexts[] = {
    {PJMEDIA_CODEC_EUNSUP, "Unsupported codec"},
    {PJMEDIA_RTP_EINVER, "Not an RTP version 2 packet"},
    {PJMEDIA_RTP_EINPT, "Invalid RTP payload type"},
    {PJMEDIA_RTP_EINLEN, "RTP packet is shorter than its header says"},
    {PJMEDIA_ENCCLOCKRATE, "Clock rates differ"},
    {PJMEDIA_ENCSAMPLESPFRAME, "Frame sizes differ"},
    {PJMEDIA_ENCBITS, "Sample widths differ"},
    {PJMEDIA_ENCCHANNEL, "Channel counts differ"},
    {PJMEDIA_SRTP_EINKEYLEN, "Wrong SRTP key length"},
    {PJMEDIA_SRTP_ENOTSUPCRYPTO, "Unsupported SRTP crypto suite"},
    {PJMEDIA_SRTP_ESDPREQCRYPTO, "SRTP is mandatory, but no crypto suite is given"},
    {PJMEDIA_EAUD_INVDEV, "Invalid audio device"},
    {PJMEDIA_EAUD_NODEV, "No audio device"},
    {PJMEDIA_EAUD_INVCAP, "The audio device lacks that capability"},
};

constexpr int kLibsrtpCodeCount = 200;

constinit std::atomic<const char* (*)(int)> libsrtp_text_of{nullptr};

std::string_view text_of(pj_status_t code, std::span<char> /*buffer*/) {
    for (const ErrorText& entry : kTexts) {
        if (entry.code == code) return entry.text;
    }
    const int library_code = code - PJMEDIA_LIBSRTP_ERRNO_BASE;
    const auto library_text_of = libsrtp_text_of.load();
    if (library_text_of && library_code > 0 && library_code <= kLibsrtpCodeCount) {
        return library_text_of(library_code);
    }
    return "Unknown media error";
}

}  // namespace

void pjmedia_register_error_texts() {
    pj_register_strerror(PJMEDIA_ERRNO_START, PJ_ERRNO_SPACE_SIZE, text_of);
    pj_register_strerror(PJMEDIA_AUDIODEV_ERRNO_START, PJ_ERRNO_SPACE_SIZE, text_of);
}

void pjmedia_set_libsrtp_error_texts(const char* (*text_of)(int library_code)) {
    libsrtp_text_of = text_of;
}
