#include "tests/fuzz/fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "framework/base/clock.h"
#include "framework/base/log.h"
#include "tests/support/loopback.h"

namespace fuzz {
namespace {

using namespace std::chrono_literals;

constinit const Landmark* landmarks = nullptr;

void set_up() {
    test::stay_on_loopback();
    pj_clock_freeze();
    // Every line is formatted, since what comes from outside ends up in some, and then dropped.
    pj_log_set_level(5);
    pj_log_set_decor(0);
    pj_log_set_log_func([](int, const char*, int) {});
}

}  // namespace

int32_t Input::number() {
    switch (below(4)) {
        case 0: return u8();
        case 1: return static_cast<int16_t>(u16());
        case 2: {
            const uint32_t power = 1U << below(32);
            const uint32_t near = power + one_of({0, -1, 1});
            return static_cast<int32_t>(one_in(2) ? 0 - near : near);
        }
        default: return static_cast<int32_t>(u32());
    }
}

std::chrono::milliseconds Input::pause() {
    const auto unit = one_of({1ms, 1ms, 10ms, 100ms, 1000ms, 600'000ms});
    return unit * u8();
}

Bytes Input::junk(size_t most) {
    const size_t wanted = below(most + 1);
    const auto taken = bytes(std::min(wanted, remaining()));
    return {taken.begin(), taken.end()};
}

void Input::damage(Bytes& bytes) {
    switch (below(8)) {
        case 5:
            for (unsigned count = 1 + below(4); count > 0 && !bytes.empty(); --count) {
                const size_t at = u16() % bytes.size();
                bytes[at] = u8();
            }
            break;
        case 6: bytes.resize(u16() % (bytes.size() + 1)); break;
        case 7: {
            const size_t added = below(1024);
            bytes.resize(bytes.size() + added, u8());
            break;
        }
        default: break;
    }
}

void check(bool holds, const char* promise) {
    if (holds) return;
    std::fprintf(stderr, "Broken promise: %s\n", promise);
    std::abort();
}

Landmark::Landmark(const char* name) : name_(name), next_(std::exchange(landmarks, this)) {}

bool Landmark::all_passed() {
    bool all = true;
    for (const Landmark* it = landmarks; it; it = it->next_) {
        if (!it->passed_) std::fprintf(stderr, "No input has reached: %s\n", it->name_);
        all &= it->passed_;
    }
    return all;
}

}  // namespace fuzz

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace std::chrono_literals;
    [[maybe_unused]] static const bool ready = (fuzz::set_up(), true);
    // Reports carry the wall clock's fraction of a second, so each input starts from the same.
    pj_clock_advance(1s - pj_wall_time() % 1s);

    fuzz::Input in{std::span{data, size}};
    fuzz::run(in);
    return 0;
}

// An input names the addresses that are sent to. The linker puts this in place of socket(), so that
// a target which forgot its make-believe sockets stops before anything leaves.
extern "C" int __wrap_socket(int, int, int) {
    fuzz::check(false, "a fuzzer gets no real socket");
    return -1;
}
