#include "voice_notes/opus_player.h"

#include <algorithm>
#include <utility>

#include "runtime/log.h"

namespace {

bool is_mono(const OpusHead* head) {
    if (!head) {
        tl_log_e_str("null Ogg/Opus head");
        return false;
    }
    if (head->channel_count != 1) {
        tl_log_e_str("audio decoder only supports monaural ogg opus files at present");
        return false;
    }
    return true;
}

}  // namespace

OpusPlayer::OpusPlayer(std::string path)
    : path_(std::move(path)),
      player_([this](int16_t* samples, int32_t count) { return onAudioFrame(samples, count); },
              kSampleRate) {}

OpusPlayer::~OpusPlayer() {
    if (isPlaying()) player_.stop();
    // Should the audio thread's own stop have come first, this waits for the rest of it.
    const std::lock_guard lock(decoder_mutex_);
    decoder_.reset();
}

bool OpusPlayer::prepare() {
    const std::lock_guard control(control_mutex_);
    if (isPlaying()) player_.stop();
    if (!player_.init()) {
        tl_log_e_str("error initializing audio player");
        return false;
    }
    const std::lock_guard lock(decoder_mutex_);
    return open_locked();
}

bool OpusPlayer::open_locked() {
    int error = 0;
    decoder_.reset(op_open_file(path_.c_str(), &error));
    at_end_ = false;
    decoded_ = {};
    position_ = 0;
    if (!decoder_) {
        tl_log_e("error creating opus file decoder (%d)", error);
        return false;
    }
    // What is heard is what the codec decoded, the same on every playback and with every decoder.
    op_set_dither_enabled(decoder_.get(), 0);
    return is_mono(op_head(decoder_.get(), 0));
}

bool OpusPlayer::start() {
    const std::lock_guard control(control_mutex_);
    if (const std::lock_guard lock(decoder_mutex_); !decoder_) return false;
    return player_.start();
}

bool OpusPlayer::pause() {
    const std::lock_guard control(control_mutex_);
    return player_.stop();
}

bool OpusPlayer::stop() {
    const std::lock_guard control(control_mutex_);
    return player_.stop() && seek(0);
}

bool OpusPlayer::seek(uint32_t target) {
    const std::lock_guard lock(decoder_mutex_);
    if (player_.running()) tl_log_w_str("trying to seek while playing... this may not end well");
    return decoder_ && seek_locked(target);
}

bool OpusPlayer::seek_locked(uint32_t target) {
    const int result = op_pcm_seek(decoder_.get(), target);
    if (result < 0) {
        tl_log_e("error during seek (%d)", result);
        return false;
    }
    at_end_ = false;
    decoded_ = {};
    position_ = target;
    return true;
}

uint32_t OpusPlayer::getLength() const {
    const std::lock_guard lock(decoder_mutex_);
    if (!decoder_) return 0;
    // A file may hold several notes, one after the other, and playing ends at one that is not mono.
    long long length = 0;
    for (int link = 0; link < op_link_count(decoder_.get()); ++link) {
        const OpusHead* head = op_head(decoder_.get(), link);
        if (!head || head->channel_count != 1) break;
        const long long link_length = op_pcm_total(decoder_.get(), link);
        if (link_length < 0) {
            tl_log_e("error while reading opus length (%lld)", link_length);
            return 0;
        }
        length += link_length;
    }
    return static_cast<uint32_t>(length);
}

bool OpusPlayer::isPlaying() const {
    return player_.running();
}

int32_t OpusPlayer::onAudioFrame(int16_t* samples, int32_t count) {
    const std::lock_guard lock(decoder_mutex_);
    if (!decoder_) return 0;

    const std::span buffer(samples, count);
    const Decoded decoded = decode_locked(buffer);
    if (decoded.samples == 0 && at_end_) {
        tl_log_i_str("audio decoder reached eof, stopping");
        // Rewound first: whoever sees it stopped sees it at the start. Should a pause win the race
        // against this stop, the note has still ended, and a resume plays it again.
        seek_locked(0);
        player_.stop();
        return 0;
    }
    // A short buffer would end the Java track's run without having been played.
    std::ranges::fill(buffer.subspan(decoded.samples), int16_t{0});
    position_ += decoded.samples;
    return count;
}

// Fills the buffer unless the end comes first, or more holes than one buffer may pass.
OpusPlayer::Decoded OpusPlayer::decode_locked(std::span<int16_t> buffer) {
    Decoded decoded{};
    while (decoded.samples < buffer.size()) {
        if (decoded_.empty()) {
            if (at_end_ || decoded.holes == kMostHolesPerBuffer) break;
            decode_packet_locked(decoded.holes);
            continue;
        }
        const size_t taken = std::min(decoded_.size(), buffer.size() - decoded.samples);
        std::ranges::copy(decoded_.first(taken), buffer.subspan(decoded.samples).begin());
        decoded_ = decoded_.subspan(taken);
        decoded.samples += taken;
    }
    return decoded;
}

// The library gives one packet at a time, and decodes one that it can give whole into the
// caller's buffer, which is faster than through its own.
void OpusPlayer::decode_packet_locked(int& holes) {
    int link = 0;
    const int count =
        op_read(decoder_.get(), packet_.data(), static_cast<int>(packet_.size()), &link);
    if (count == OP_HOLE) {
        // Once for each buffer is enough to say that the file is damaged.
        if (holes++ == 0) tl_log_e("error during opus decoding (%d)", count);
        return;
    }
    if (count < 0) tl_log_e("error during opus decoding (%d)", count);
    at_end_ = count <= 0 || !is_mono(op_head(decoder_.get(), link));
    if (!at_end_) decoded_ = std::span(packet_).first(count);
}
