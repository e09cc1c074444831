// Reads and writes a port in frames of another rate and size than its own. Only `create` allocates.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "framework/media/port.h"

struct SpeexResamplerState_;

class PortAdapter {
public:
    enum Filter { kShortFilter, kLongFilter };

    /// `outer` is the format that the caller works in. Null when a resampler cannot be made.
    static std::unique_ptr<PortAdapter> create(pjmedia_port* port,
                                               const pjmedia_audio_format& outer, Filter filter);

    /// Fills the frame, with as many of the port's frames as that takes.
    void read(std::span<int16_t> frame);

    /// Gives the port each frame that this one completes.
    void write(std::span<const int16_t> frame);

    /// Gives the port a frame of type none.
    void write_nothing();

    /// The port is not called again, even by a read or write that is calling it right now.
    void let_go() { port_ = nullptr; }

private:
    void read_port(std::span<int16_t> frame);
    void write_port();  ///< gives the port `port_frame_`

    /// One direction: samples go in at one rate, and wait at the other to be taken out.
    class Lane {
    public:
        bool open(const pjmedia_audio_format& from, const pjmedia_audio_format& to, Filter filter);
        void push(std::span<const int16_t> frame);
        /// False, and nothing is taken, while less than the frame is waiting.
        bool pop(std::span<int16_t> frame);
        /// Between equal rates with nothing waiting, a frame of the port's size may skip the lane.
        bool is_idle() const { return !resampler_ && waiting_ == 0; }

    private:
        struct Deleter {
            void operator()(SpeexResamplerState_* resampler) const;
        };

        std::unique_ptr<SpeexResamplerState_, Deleter> resampler_;  ///< null between equal rates
        std::vector<int16_t> buffer_;
        size_t waiting_ = 0;
    };

    pjmedia_port* port_ = nullptr;
    std::vector<int16_t> port_frame_;
    Lane from_port_;
    Lane to_port_;
    uint64_t read_timestamp_ = 0;
    uint64_t write_timestamp_ = 0;
};
