// How soon a call starts and ends, what it holds while it runs, and what it leaves behind. The
// audio runs on the stand-in OpenSL ES, and the relay sends the phone its own media.

#include <malloc.h>

#include <filesystem>

#include "audio/tl_audio_dev.h"
#include "bench/support/bench.h"
#include "framework/base/log.h"
#include "host/phone_audio/phone_audio.h"
#include "tests/call/mirror.h"
#include "tests/support/sdk_level.h"

namespace {

using namespace std::chrono_literals;
using test::Mirror;

constexpr double kFrameSeconds = 0.020;
constexpr int kSdkLevel = 21;
constexpr double kKilobyte = 1024;
constexpr double kLeastBlockBytes = 4 * sizeof(void*);

class Call : public Mirror {
public:
    Call() {
        test::pretend_sdk_level(kSdkLevel);
        pjmedia_aud_subsys_set_driver(tl_audio_dev_factory);
        pj_log_set_log_func([](int, const char*, int) {});
        // With all the software processing there is, which is the most a call has to set up.
        tl_call_voip_params& params = offer_.voip_params;
        params.aec.enable = params.agc.enable = params.ns.enable = TL_CALL_EFFECT_SOFTWARE;
        params.aec.algo = TL_CALL_AEC_WEBRTC;
        params.high_pass = 1;
    }

    bool ring(bool as_caller) { return as_caller ? place_call() : take_call(offer_); }

    static bool answer(bool as_caller) {
        as_caller ? test::receive(accept()) : tl_call_accept();
        return tl_call_get_state() == TL_CALL_STATE_CALL_ACTIVE;
    }

    /// Keeps the test clock in step with the audio, which runs in real time.
    void talk_for(std::chrono::milliseconds duration) {
        for (auto frames = duration / 20ms; frames > 0; --frames) {
            std::this_thread::sleep_for(20ms);
            tick();
        }
    }

    /// What the client and the stand-in have noted is not the engine's.
    double heap_in_use() {
        phone.take_journal();
        ::phone::reset();
        const struct mallinfo2 heap = mallinfo2();
        return static_cast<double>(heap.uordblks + heap.hblkhd);
    }

private:
    tl_call_msg_offer offer_ = offer();
};

double entries_of(const char* folder) {
    return static_cast<double>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

void start_and_end(benchmark::State& state) {
    const bool as_caller = state.range(0) != 0;
    const std::string side = as_caller ? "Call, caller: " : "Call, callee: ";
    Call call;
    std::vector<double> starts;
    std::vector<double> ends;
    for (auto _ : state) {
        bool active = call.ring(as_caller);
        starts.push_back(bench::seconds_taken([&] { active &= Call::answer(as_caller); }));
        if (!active) return state.SkipWithError("the call did not become active");
        call.talk_for(60ms);
        ends.push_back(bench::seconds_taken([] { tl_call_end(true); }));
    }
    bench::report_times(side + "Accept to active, against a frame", bench::median(starts),
                        kFrameSeconds, 3);
    bench::report_times(side + "hang-up, against a frame", bench::median(ends), kFrameSeconds, 3);
}
BENCHMARK(start_and_end)->Arg(1)->Arg(0)->Iterations(21);

void heap_of_a_call(benchmark::State& state) {
    Call call;
    for (auto _ : state) {
        const double idle = call.heap_in_use();
        if (!call.ring(false) || !Call::answer(false)) return state.SkipWithError("no call");
        call.talk_for(3s);
        bench::report({"Call: heap after 3 s with echo processing, against 2 MB",
                       (call.heap_in_use() - idle) / kKilobyte, 2 * kKilobyte, "KB", 1});
    }
}
BENCHMARK(heap_of_a_call)->Iterations(1);

void thousand_calls(benchmark::State& state) {
    Call call;
    const auto make_calls = [&](int count) {
        for (int i = 0; i < count; ++i) {
            if (!call.ring(i % 2) || !Call::answer(i % 2)) return false;
            if (i % 50 == 0) call.talk_for(200ms);
            tl_call_end(true);
            call.phone.take_journal();
        }
        return true;
    };
    for (auto _ : state) {
        // The first calls fill the allocator's caches, which count as memory in use.
        bool made = make_calls(100);
        const double threads = entries_of("/proc/self/task");
        const double descriptors = entries_of("/proc/self/fd");
        const double heap = call.heap_in_use();
        made = made && make_calls(1000);
        if (!made) return state.SkipWithError("a call did not become active");

        // Those caches never quite settle, so growth is set against the least that a leak would
        // add.
        bench::report({"Call: heap growth in 1,000 calls, against one least block a call",
                       call.heap_in_use() - heap, 1000 * kLeastBlockBytes, "B", 0.5});
        bench::report({"Call: threads left by 1,000 calls", entries_of("/proc/self/task") - threads,
                       0, "", 0});
        bench::report({"Call: descriptors left by 1,000 calls",
                       entries_of("/proc/self/fd") - descriptors, 0, "", 0});
    }
}
BENCHMARK(thousand_calls)->Iterations(1);

}  // namespace
