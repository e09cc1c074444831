#include "voice_notes/opus_recorder.h"

#include <string_view>
#include <utility>

#include "framework/base/bytes.h"
#include "runtime/log.h"

namespace {

constexpr int32_t kGranuleRate = 48000;
constexpr int32_t kFramesPerSecond = 50;
// A note whose app is killed keeps all but its last page, the packet held back and the encoder's
// look-ahead: less than half a second of what was captured.
constexpr int64_t kLongestPage = kGranuleRate * 400 / 1000;
constexpr std::string_view kVendor = "Talvoryn";

std::array<uint8_t, 19> identification_header(uint16_t pre_skip, uint32_t input_rate) {
    std::array<uint8_t, 19> header{};
    ByteWriter out(header);
    out.text("OpusHead");
    out.u8(1);  // version
    out.u8(1);  // channels
    out.u16_le(pre_skip);
    out.u32_le(input_rate);
    out.u16_le(0);  // output gain
    out.u8(0);      // channel mapping family
    return header;
}

std::array<uint8_t, 24> comment_header() {
    std::array<uint8_t, 24> header{};
    ByteWriter out(header);
    out.text("OpusTags");
    out.u32_le(kVendor.size());
    out.text(kVendor);
    out.u32_le(0);  // user comments
    return header;
}

// 0, and logged, when the encoder does not tell it.
int32_t sample_rate_of(OpusEncoder* encoder) {
    opus_int32 rate = 0;
    opus_encoder_ctl(encoder, OPUS_GET_SAMPLE_RATE(&rate));
    if (rate == 0) tl_log_e_str("retrieving opus sample rate failed");
    return rate;
}

}  // namespace

OpusRecorder::OpusRecorder(std::string path, int32_t sample_rate)
    : file_(std::move(path)),
      recorder_([this](int16_t* samples, int32_t count) { onAudioFrame(samples, count); },
                sample_rate) {}

OpusRecorder::~OpusRecorder() {
    if (recorder_.running()) stop();
}

bool OpusRecorder::prepare() {
    return recorder_.init();
}

bool OpusRecorder::start() {
    // Also after a start that failed with the microphone: only a stop ends what that began.
    if (recorder_.running()) {
        tl_log_e_str("attempted to start already running OpusRecorder: stop it first");
        return false;
    }
    failed_ = false;
    granule_position_ = 0;
    return file_.open() && create_encoder() && file_.begin_stream(kLongestPage) && writeHeaders() &&
           recorder_.start();
}

bool OpusRecorder::create_encoder() {
    int error = OPUS_OK;
    encoder_.reset(opus_encoder_create(recorder_.sample_rate(), recorder_.channel_count(),
                                       OPUS_APPLICATION_VOIP, &error));
    if (!encoder_) tl_log_e("error creating opus encoder (%d)", error);
    return encoder_ != nullptr;
}

bool OpusRecorder::writeHeaders() {
    const int32_t rate = sample_rate_of(encoder_.get());
    if (rate == 0) return false;
    opus_int32 look_ahead = 0;
    opus_encoder_ctl(encoder_.get(), OPUS_GET_LOOKAHEAD(&look_ahead));

    pre_skip_ = look_ahead * (kGranuleRate / rate);
    return file_.write_header(identification_header(static_cast<uint16_t>(pre_skip_), rate),
                              "first") &&
           file_.write_header(comment_header(), "second");
}

void OpusRecorder::onAudioFrame(const int16_t* samples, int32_t count) {
    if (!failed_) failed_ = !encode(samples, count);
}

bool OpusRecorder::encode(const int16_t* samples, int32_t count) {
    const int32_t rate = sample_rate_of(encoder_.get());
    if (rate == 0) return false;

    Packet packet{};
    const opus_int32 size =
        opus_encode(encoder_.get(), samples, count, packet.bytes.data(), kMaxPacketSize);
    if (size < 0) {
        tl_log_e("error during opus_encode: %ld", static_cast<long>(size));
        return false;
    }
    granule_position_ += count * (kGranuleRate / rate);
    packet.size = size;
    packet.granule_position = granule_position_;

    if (!write_held_packet(false)) return false;
    held_ = packet;
    return true;
}

bool OpusRecorder::write_held_packet(bool is_last) {
    return !held_ || file_.write_packet(std::span(held_->bytes).first(held_->size),
                                        held_->granule_position, is_last);
}

// The encoder still holds the look-ahead, the end of what was captured. A frame of silence, which
// is longer, pushes it out, and the last granule position tells readers where the captured audio
// ends, so that they drop the rest (RFC 7845, end trimming).
bool OpusRecorder::finish_stream() {
    static constexpr std::array<int16_t, kGranuleRate / kFramesPerSecond> kSilence{};
    const int64_t end = granule_position_ + pre_skip_;
    const int32_t rate = sample_rate_of(encoder_.get());
    if (rate == 0 || !encode(kSilence.data(), rate / kFramesPerSecond)) return false;
    held_->granule_position = end;
    return write_held_packet(true);
}

bool OpusRecorder::stop() {
    const bool was_recording = recorder_.stop();
    // Without a packet there is no note: an Ogg Opus stream needs one to end on, and players refuse
    // the two headers alone.
    const bool whole = !failed_ && held_ && finish_stream();
    held_.reset();
    const bool closed = file_.close();
    encoder_.reset();
    return was_recording && recorder_.run_was_whole() && whole && closed;
}
