// A relay server for tests and the demo. It answers binds with the sender's address and its own
// time, pairs a calling and a called side that bind with the same token, forwards media between
// them, and honours unbinds. It runs on threads of its own; any thread may steer it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

class Relay {
public:
    struct Options {
        std::string address = "127.0.0.1";
        uint16_t port = 0;  ///< 0 takes a free one
        /// How far its clock is ahead of the library's, which a side takes for latency.
        std::chrono::milliseconds clock_lead{0};
    };

    /// What the network around the relay does to packets. Its times are real ones, even while a
    /// test steers the clock. Jitter can reorder packets.
    struct Conditions {
        int loss_percent = 0;                 ///< of media; the same losses in every run
        std::chrono::milliseconds delay{0};   ///< of everything, once on its way through
        std::chrono::milliseconds jitter{0};  ///< up to this much more for each media packet
        int limit_bits_per_second = 0;  ///< of each side's media, IP headers included; 0: none
        bool silent = false;            ///< nothing is answered or forwarded
    };

    struct Counts {
        int binds = 0;      ///< bind requests answered
        int unbinds = 0;    ///< unbind requests that freed a side
        int forwarded = 0;  ///< media packets passed on
        int dropped = 0;    ///< packets lost to the conditions, and media with nowhere to go
    };

    /// Throws std::runtime_error when it cannot listen there.
    explicit Relay(const Options& options);
    Relay() : Relay(Options{}) {}
    ~Relay();

    uint16_t port() const;
    void set_conditions(const Conditions& conditions);
    Counts counts() const;

private:
    class Server;
    std::unique_ptr<Server> server_;
};

}  // namespace host
