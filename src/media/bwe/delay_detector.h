// The over-use detector: one for each source.
//
// For two consecutive frames, the time between their arrivals less the time between their
// departures is modelled as
//
//     delay change = slope * size change + offset + noise
//
// The slope is the price of a byte on the path. The offset is what is left over: above zero a queue
// is filling, below zero it is draining. A Kalman filter tracks the two, and a threshold on the
// offset gives the verdict.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "media/bwe/rbe.h"

/// The filter's state is (slope, offset), and its vectors and matrices are in that order.
using RbeVector = std::array<double, 2>;
using RbeMatrix = std::array<RbeVector, 2>;

struct RbeDetectorOptions {
    double initial_slope = 8.0 / 512;
    double initial_offset = 0;
    RbeMatrix initial_covariance{{{100, 0}, {0, 0.1}}};
    RbeVector process_noise{1e-10, 0.01};
    double initial_noise_average = 0;
    double initial_noise_variance = 50;
    double initial_threshold = 25;
};

class RbeDelayDetector {
public:
    explicit RbeDelayDetector(const RbeDetectorOptions& options = {}) : options_(options) {}

    /// Ignores a packet that is no later than the frame in hand.
    void on_packet(uint16_t size, int64_t timestamp_ms, uint32_t rtp_timestamp, int64_t arrival_ms);

    RbeUsage usage() const { return usage_; }
    double noise_variance() const { return noise_variance_; }

    /// Once the path's limit is known, half the evidence is enough for a verdict.
    void set_region(RbeRegion region);

private:
    static constexpr size_t kHistoryFrames = 60;

    struct Frame {
        uint32_t size = 0;
        int64_t complete_ms = -1;
        int64_t rtp_timestamp = -1;
        int64_t timestamp_ms = -1;
    };
    struct Deltas {
        double arrival_ms;
        double departure_ms;
        double bytes;
    };

    Deltas deltas_to_previous();
    void kalman_step(const Deltas& deltas);
    void add_process_noise(double period_ms);
    double shortest_recent_delta(double departure_ms);
    void track_noise(double residual, double period_ms);
    void classify(double departure_ms);
    bool offset_is_within_threshold() const;
    double accumulated_offset() const;

    RbeDetectorOptions options_;
    Frame current_;
    Frame previous_;
    uint16_t delta_count_ = 0;

    double slope_ = options_.initial_slope;
    double offset_ = options_.initial_offset;
    double previous_offset_ = 0;
    RbeMatrix covariance_ = options_.initial_covariance;
    double noise_average_ = options_.initial_noise_average;
    double noise_variance_ = options_.initial_noise_variance;
    double threshold_ = options_.initial_threshold;

    std::array<double, kHistoryFrames> history_{};  ///< a ring of departure deltas
    size_t history_size_ = 0;
    size_t history_next_ = 0;

    std::optional<double> over_using_ms_;
    uint16_t over_use_count_ = 0;
    RbeUsage usage_ = RbeUsage::kNormal;
};
