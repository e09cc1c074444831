/*
 * Converts audio between a port's own clock rate and frame size and those of its caller, with one
 * lane for each direction. Reading pulls port frames through a lane until the caller's frame can
 * be filled. Writing pushes the caller's frame into the other lane and hands the port each frame
 * that is complete. Both directions use `port_frame_` as scratch space, so a read and a write must
 * not overlap.
 */
#include "framework/media/port_adapter.h"

#include <speex/speex_resampler.h>

#include <algorithm>

std::unique_ptr<PortAdapter> PortAdapter::create(pjmedia_port* port,
                                                 const pjmedia_audio_format& outer, Filter filter) {
    auto adapter = std::make_unique<PortAdapter>();
    adapter->port_ = port;
    adapter->port_frame_.resize(port->info.fmt.samples_per_frame);
    if (!adapter->from_port_.open(port->info.fmt, outer, filter)) return nullptr;
    if (!adapter->to_port_.open(outer, port->info.fmt, filter)) return nullptr;
    return adapter;
}

void PortAdapter::read(std::span<int16_t> frame) {
    if (from_port_.is_idle() && frame.size() == port_frame_.size()) {
        read_port(frame);
        return;
    }
    // Samples left over stay for the next call: with equal rates, a port frame of 320 and a
    // caller's frame of 160, every second read finds its samples waiting.
    while (!from_port_.pop(frame)) {
        read_port(port_frame_);
        from_port_.push(port_frame_);
    }
}

void PortAdapter::write(std::span<const int16_t> frame) {
    if (to_port_.is_idle() && frame.size() == port_frame_.size()) {
        std::ranges::copy(frame, port_frame_.begin());
        if (port_) write_port();
        return;
    }
    // The port may let go of itself while it is being called, so `port_` is tested again before
    // each frame.
    to_port_.push(frame);
    while (port_ && to_port_.pop(port_frame_)) write_port();
}

void PortAdapter::read_port(std::span<int16_t> frame) {
    pjmedia_port_read_audio(port_, frame, read_timestamp_);
    read_timestamp_ += frame.size();
}

void PortAdapter::write_port() {
    pjmedia_frame complete = pjmedia_audio_frame(port_frame_, write_timestamp_);
    write_timestamp_ += port_frame_.size();
    pjmedia_port_put_frame(port_, &complete);
}

void PortAdapter::write_nothing() {
    // The time stamp does not advance, because this frame carries no samples.
    pjmedia_frame nothing{.type = PJMEDIA_FRAME_TYPE_NONE, .timestamp = write_timestamp_};
    if (port_) pjmedia_port_put_frame(port_, &nothing);
}

bool PortAdapter::Lane::open(const pjmedia_audio_format& from, const pjmedia_audio_format& to,
                             Filter filter) {
    // Less than a frame is ever left waiting, and a pushed one may come out a sample longer than
    // the rates' ratio says.
    const uint64_t pushed = uint64_t{from.samples_per_frame} * to.clock_rate / from.clock_rate + 1;
    // From 160 samples at 8000 Hz to frames of 960 at 48000 Hz, `pushed` is 961 and the buffer
    // holds 1921.
    buffer_.resize(to.samples_per_frame + pushed);
    if (from.clock_rate == to.clock_rate) return true;

    const int quality =
        filter == kShortFilter ? SPEEX_RESAMPLER_QUALITY_VOIP : SPEEX_RESAMPLER_QUALITY_DESKTOP;
    resampler_.reset(speex_resampler_init(1, from.clock_rate, to.clock_rate, quality, nullptr));
    return resampler_ != nullptr;
}

void PortAdapter::Lane::push(std::span<const int16_t> frame) {
    const auto room = std::span{buffer_}.subspan(waiting_);
    if (!resampler_) {
        std::ranges::copy(frame, room.begin());
        waiting_ += frame.size();
        return;
    }
    // Both counts go in as limits and come back as the samples consumed and produced.
    spx_uint32_t taken = frame.size();
    spx_uint32_t made = room.size();
    speex_resampler_process_int(resampler_.get(), 0, frame.data(), &taken, room.data(), &made);
    waiting_ += made;
}

bool PortAdapter::Lane::pop(std::span<int16_t> frame) {
    if (waiting_ < frame.size()) return false;
    std::copy_n(buffer_.begin(), frame.size(), frame.begin());
    // What is left moves to the front, where the next pop starts reading and behind which the next
    // push appends.
    std::shift_left(buffer_.begin(), buffer_.begin() + waiting_, frame.size());
    waiting_ -= frame.size();
    return true;
}

void PortAdapter::Lane::Deleter::operator()(SpeexResamplerState_* resampler) const {
    speex_resampler_destroy(resampler);
}
