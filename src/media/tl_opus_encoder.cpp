/*
 * Encodes PCM frames with Opus and joins them into packets. A frame that makes a packet by itself
 * goes straight into the caller's buffer; others are encoded into a ring, from which the
 * repacketizer builds a packet once it is due. `open` must succeed first, since it makes both
 * library states and sets the frame length that later calls divide by. The ring belongs to the
 * encoding thread, while a mutex guards the encoder state, its timing and the bitrate statistics,
 * which other threads reach through `modify` and `stat`.
 */
#include "media/tl_opus_encoder.h"

#include <algorithm>

#include "framework/base/log.h"

namespace tl_opus {
namespace {

/// The size that the library gives a frame of DTX, and we the lack of a packet.
constexpr int kNothingToSend = 1;

constexpr uint32_t kMinBitrate = 6000;
constexpr uint32_t kMaxBitrate = 51000;

// Twenty encodes that took 180 ms average 9 and count as slow; 179 ms are cut to an average of 8
// and do not.
constexpr uint32_t kEncodesPerTrial = 20;
constexpr uint32_t kSlowEncodeMs = 9;

constinit std::atomic<pjmedia_codec_opus_packet_hook> packet_hook{nullptr};

int read_setting(OpusEncoder* encoder, int request) {
    opus_int32 value = 0;
    opus_encoder_ctl(encoder, request, &value);
    return value;
}

bool is_allowed_bitrate(uint32_t bitrate) {
    return bitrate >= kMinBitrate && bitrate <= kMaxBitrate;
}

bool is_silent(const Frame& frame) {
    return frame.size == kNothingToSend;
}

}  // namespace

void set_packet_hook(pjmedia_codec_opus_packet_hook hook) {
    packet_hook = hook;
}

uint32_t EncodeTime::average_ms() const {
    return enc_time_cnt > 0 ? static_cast<uint32_t>(enc_time_sum / enc_time_cnt) : 0;
}

void tl_opus_update_encode_time(EncodeTime& time, OpusEncoder* encoder, pj_timestamp start,
                                pj_timestamp end) {
    time.enc_time_sum += pj_elapsed_msec(start, end);
    // The test is for equality, so an average is judged once, at the twentieth encode. Later ones
    // are still summed for the statistics.
    if (++time.enc_time_cnt != kEncodesPerTrial || time.average_ms() < kSlowEncodeMs) return;

    const int complexity = read_setting(encoder, OPUS_GET_COMPLEXITY_REQUEST);
    if (complexity < 2) return;
    pj_log(2, "opus", "Reducing encoder complexity: %d->%d, avg encode time: %u", complexity,
           complexity / 2, time.average_ms());
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(complexity / 2));
    // The counts start again, so that the lower complexity gets a trial of its own. From 10 the
    // steps are 5, 2 and 1, where the check above ends them.
    time = {.enc_comp_stepdowns = time.enc_comp_stepdowns + 1};
}

pj_status_t Encoder::open(pj_pool_t* pool, const pjmedia_codec_param& param, Choices* choices) {
    const auto channels = static_cast<int>(param.info.channel_cnt);
    samples_per_frame_ = samples_per_frame(param);
    frame_length_ = samples_per_frame_ * channels;
    // A larger request is cut to what the ring holds. 0 stays 0 and makes a packet due after each
    // frame, as 1 does.
    frm_per_pkt_ = std::min<unsigned>(param.setting.frm_per_pkt, kMaxFramesPerPacket);

    state_ = make_state<OpusEncoder>(pool, opus_encoder_get_size(channels));
    const int error = state_ && frame_length_ > 0
                          ? opus_encoder_init(state_, static_cast<int>(param.info.clock_rate),
                                              channels, OPUS_APPLICATION_VOIP)
                          : OPUS_BAD_ARG;
    if (error != OPUS_OK) {
        pj_log(1, kSender, "encoder_init error: %d", error);
        return PJ_EINVAL;
    }

    // Gathered before the settings below are written, so `previous_complexity` is the library's
    // default. A missing parameter differs from both 0 and 1, which makes auto bitrate and VBR the
    // defaults.
    const pjmedia_codec_fmtp& fmtp = param.setting.enc_fmtp;
    *choices = {.complexity = kEncoderComplexity.find_in(fmtp).value_or(1),
                .previous_complexity = read_setting(state_, OPUS_GET_COMPLEXITY_REQUEST),
                .auto_bitrate = kAutoBitrate.find_in(fmtp) != 0,
                .vbr = kCbr.find_in(fmtp) != 1};

    opus_encoder_ctl(state_, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(state_, OPUS_SET_INBAND_FEC(param.setting.enc_fec));
    opus_encoder_ctl(state_, OPUS_SET_COMPLEXITY(choices->complexity));
    if (!choices->auto_bitrate && is_allowed_bitrate(param.info.avg_bps)) {
        opus_encoder_ctl(state_, OPUS_SET_BITRATE(param.info.avg_bps));
    }
    opus_encoder_ctl(state_, OPUS_SET_VBR(choices->vbr));
    opus_encoder_ctl(state_, OPUS_SET_DTX(param.setting.vad));
    opus_encoder_ctl(state_, OPUS_SET_FORCE_CHANNELS(channels));

    enc_rp_ = make_state<OpusRepacketizer>(pool, opus_repacketizer_get_size());
    bitrate_ts_ = pj_get_timestamp();
    return enc_rp_ ? PJ_SUCCESS : PJ_ENOMEM;
}

pj_status_t Encoder::encode(const pjmedia_frame& input, unsigned capacity, pjmedia_frame* output) {
    const std::span<const int16_t> pcm = input.samples();
    const std::span out{static_cast<uint8_t*>(output->buf), capacity};
    uint64_t timestamp = input.timestamp;

    // The ring must be empty, or this frame would overtake older ones. That can happen when
    // `modify` lowers `frm_per_pkt` from 3 to 1 while two frames wait.
    const bool travels_alone =
        pcm.size() == frame_length_ && frm_per_pkt_ == 1 && waiting_cnt_ == 0;
    const int size =
        travels_alone ? encode_frame(pcm, out) : encode_packetize(pcm, out, &timestamp);
    if (size < 0) {
        pj_log(1, kSender, "encode_packetize error: %d, num_samples: %zu, output_buf_len: %u", size,
               pcm.size(), capacity);
        output->size = 0;
        return size;
    }

    output->type = size == kNothingToSend ? PJMEDIA_FRAME_TYPE_NONE : PJMEDIA_FRAME_TYPE_AUDIO;
    output->size = size;
    output->timestamp = timestamp;
    return PJ_SUCCESS;
}

// `pcm` must hold a whole frame of all channels, since the library is told just the samples of one
// channel.
int Encoder::encode_frame(std::span<const int16_t> pcm, std::span<uint8_t> out) {
    const auto limit = static_cast<opus_int32>(std::min(out.size(), kMaxFrameSize));

    // Covers the timing as well, which may lower the complexity and is read by `stat`.
    std::unique_lock lock{mutex_};
    const pj_timestamp start = pj_get_timestamp();
    const int size =
        opus_encode(state_, pcm.data(), static_cast<int>(samples_per_frame_), out.data(), limit);
    if (size <= 0) return size;
    tl_opus_update_encode_time(time_, state_, start, pj_get_timestamp());
    // The mutex is not recursive: a hook that calls `stat` or `modify` would otherwise block
    // itself.
    lock.unlock();

    if (const auto hook = packet_hook.load()) hook(out.first(size), samples_per_frame_);
    return size;
}

/// Returns the size of the packet, if one is due, and moves `timestamp` back to its first frame.
int Encoder::encode_packetize(std::span<const int16_t> pcm, std::span<uint8_t> out,
                              uint64_t* timestamp) {
    const size_t frames = pcm.size() / frame_length_;
    if (frames == 0 || frames > enc_buf_.size()) return OPUS_BAD_ARG;

    for (size_t i = 0; i < frames; ++i) {
        // Only runs that are longer than a packet can hold fill the ring.
        if (waiting_cnt_ == enc_buf_.size()) drop_waiting_frames(1);

        Frame& frame = waiting(waiting_cnt_);
        const int size =
            encode_frame(pcm.subspan(i * frame_length_, frame_length_),
                         std::span{frame.buffer}.first(std::min(out.size(), kMaxFrameSize)));
        if (size < 0) {
            pj_log(1, kSender, "opus_encode error: %d", size);
            return size;
        }
        frame.size = size;
        // A silent frame is stored only behind others, where it holds its place in time.
        if (waiting_cnt_ > 0 || !is_silent(frame)) ++waiting_cnt_;
    }

    const bool is_run = pcm.size() != frame_length_;
    // The timestamp is that of the input's first frame, and the oldest waiting frame lies
    // `waiting_cnt_` frames before the input's end. With 960 samples a frame, one frame in and
    // three waiting, it moves by (1 - 3) * 960 = -1920, which the unsigned arithmetic reaches by
    // wrapping. A run of eight with two silent frames in front moves it 1920 forward.
    if (waiting_cnt_ == 0 || (!is_run && waiting_cnt_ < frm_per_pkt_)) return kNothingToSend;

    *timestamp += (uint64_t{frames} - waiting_cnt_) * samples_per_frame_;
    return join_waiting_frames(out);
}

/// A packet ends before a silent frame, and before one that the repacketizer refuses: it joins at
/// most 120 ms, all of one mode and bandwidth.
int Encoder::join_waiting_frames(std::span<uint8_t> out) {
    // Forgets the last packet. The repacketizer keeps pointers to the frames it is given, so the
    // ring must not change until the packet is written.
    opus_repacketizer_init(enc_rp_);
    size_t joined = 0;
    for (; joined < waiting_cnt_ && !is_silent(waiting(joined)); ++joined) {
        const Frame& frame = waiting(joined);
        const int error =
            opus_repacketizer_cat(enc_rp_, frame.buffer.data(), static_cast<int>(frame.size));
        if (error == OPUS_OK) continue;
        if (error != OPUS_INVALID_PACKET) {
            pj_log(1, kSender, "Error: Opus repacketizer cat error: %d, pkt_len: %zu, frm_idx: %zu",
                   error, frame.size, joined);
        }
        pj_log(4, kSender, "partial repacketize, rem_frames: %zu", waiting_cnt_ - joined);
        break;
    }

    const auto write = [&] {
        return opus_repacketizer_out_range(enc_rp_, 0, static_cast<int>(joined), out.data(),
                                           static_cast<opus_int32>(out.size()));
    };
    int size = write();
    // Frames left out for lack of room stay in the ring for the next packet.
    while (size == OPUS_BUFFER_TOO_SMALL && joined > 1) {
        --joined;
        size = write();
    }
    // At least one frame goes, even if none could be joined or written, or the same frame would
    // block the ring for good. Given voice, silence, voice, one frame is joined, two are dropped
    // and the last one waits.
    drop_waiting_frames(std::max<size_t>(joined, 1));
    return size;
}

/// Drops the oldest frames, and the silent ones that would then lead.
void Encoder::drop_waiting_frames(size_t count) {
    while (count < waiting_cnt_ && is_silent(waiting(count))) ++count;
    // `count` must not exceed `waiting_cnt_`, which would wrap below zero. In a ring of eight,
    // dropping 3 from position 6 leads to (6 + 3) % 8 = 1.
    oldest_ = (oldest_ + count) % enc_buf_.size();
    waiting_cnt_ -= count;
}

void Encoder::modify(const pjmedia_codec_param& param) {
    const pjmedia_codec_fmtp& fmtp = param.setting.enc_fmtp;
    if (const auto loss = kPacketLossPerc.find_in(fmtp);
        loss && change_setting(OPUS_GET_PACKET_LOSS_PERC_REQUEST, OPUS_SET_PACKET_LOSS_PERC_REQUEST,
                               *loss)) {
        pj_log(4, kSender, "Updating encoder packet loss perc: %d%%\n", *loss);
    }
    if (const auto cbr = kCbr.find_in(fmtp);
        cbr && change_setting(OPUS_GET_VBR_REQUEST, OPUS_SET_VBR_REQUEST, 1 - *cbr)) {
        pj_log(4, kSender, "Updating VBR setting to: %d", 1 - *cbr);
    }
    modify_bitrate(param);
    modify_frames_per_packet(param.setting.frm_per_pkt);
}

/// Returns whether the setting read otherwise. A change of the bitrate ends its period.
bool Encoder::change_setting(int get_request, int set_request, int value) {
    const std::lock_guard lock{mutex_};
    if (read_setting(state_, get_request) == value) return false;

    const int old_bitrate = read_setting(state_, OPUS_GET_BITRATE_REQUEST);
    opus_encoder_ctl(state_, set_request, opus_int32{value});
    // Compares what the library reports and not what was asked for, since a refused request
    // changes nothing. The time so far belongs to the old rate.
    if (read_setting(state_, OPUS_GET_BITRATE_REQUEST) != old_bitrate) {
        close_bitrate_period_locked(old_bitrate);
    }
    return true;
}

void Encoder::modify_bitrate(const pjmedia_codec_param& param) {
    const auto change_to = [this](int bitrate) {
        return change_setting(OPUS_GET_BITRATE_REQUEST, OPUS_SET_BITRATE_REQUEST, bitrate);
    };
    const uint32_t bitrate = std::min(param.info.avg_bps, param.info.max_bps);

    if (kAutoBitrate.find_in(param.setting.enc_fmtp) == 1) {
        if (change_to(OPUS_AUTO)) pj_log(4, kSender, "Updating bitrate to auto");
    } else if (is_allowed_bitrate(bitrate) && change_to(static_cast<int>(bitrate))) {
        pj_log(4, kSender, "Updating bitrate to %ubps\n", bitrate);
    }
}

// The encoding thread reads the new number at its next frame. Frames already waiting stay, and may
// be due at once.
void Encoder::modify_frames_per_packet(unsigned frm_per_pkt) {
    if (frm_per_pkt > kMaxFramesPerPacket) {
        pj_log(4, kSender, "Invalid frm_per_pkt: %u", frm_per_pkt);
    } else if (const unsigned old = frm_per_pkt_.exchange(frm_per_pkt); old != frm_per_pkt) {
        pj_log(4, kSender, "Changing frm_per_pkt %u->%u", old, frm_per_pkt);
    }
}

pjmedia_codec_stat Encoder::stat() const {
    const std::lock_guard lock{mutex_};
    return {.avg_encode_time = time_.average_ms(),
            .avg_target_bitrate = static_cast<uint32_t>(
                bitrate_time_total_ > 0 ? bitrate_time_sum_ / bitrate_time_total_ : 0),
            .enc_comp_stepdowns = time_.enc_comp_stepdowns};
}

void Encoder::close_bitrate_period() {
    const std::lock_guard lock{mutex_};
    close_bitrate_period_locked(read_setting(state_, OPUS_GET_BITRATE_REQUEST));
}

// Needs the mutex held. Weighs the bitrate by its duration: 16000 for 3000 ms and 32000 for 1000
// ms average 20000. Moving `bitrate_ts_` keeps time from being counted twice.
void Encoder::close_bitrate_period_locked(int bitrate) {
    const pj_timestamp now = pj_get_timestamp();
    const uint64_t elapsed_ms = pj_elapsed_msec(bitrate_ts_, now);
    bitrate_time_sum_ += bitrate * elapsed_ms;
    bitrate_time_total_ += elapsed_ms;
    bitrate_ts_ = now;
}

}  // namespace tl_opus
