// Each callback beside the bare codec call, second by second of the same speech.

#include "bench/support/bench.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/scratch_folder.h"
#include "tests/voice_notes/by_hand.h"

namespace {

using namespace test;

constexpr double kLimit = 1.1;
// Both the length of the speech and the number of iterations: 120 seconds of 50 frames make frames
// 0 to 5999.
constexpr int kSeconds = 120;
constexpr int kFramesPerSecond = 50;

// Both are called with the number of each frame in turn.
void compare_callback(benchmark::State& state, const std::string& name, const std::string& codec,
                      auto callback, auto bare_call) {
    size_t allocations = 0;
    // Wraps a call for one frame into one for a second of frames. Each wrapper has its own
    // `frame`, which lives on between calls: the first covers 0 to 49, the next 50 to 99. So both
    // sides work through the same speech at the same pace.
    const auto a_second_of = [&](auto work) {
        return [&, work, frame = 0]() mutable {
            const AllocationCounter counter;
            for (int i = 0; i < kFramesPerSecond; ++i) work(frame++);
            allocations += counter.on_this_thread();
        };
    };
    bench::compare(state, "Voice note, " + name + " callback / " + codec, kLimit,
                   a_second_of(callback), a_second_of(bare_call), kFramesPerSecond);
    bench::report({"Voice note, allocations in the " + name + " callback",
                   static_cast<double>(allocations), 0, "calls", 1});
}

// Calls the recorder's callback directly with successive frames, beside an encoder of its own that
// gets the same samples.
void recorder_callback(benchmark::State& state) {
    take_over_the_callbacks();
    const ScratchFolder folder;
    OpusRecorder recorder(folder / "note.opus");
    // The error reaches the reporter in `main`, which prints it and makes the program exit with 1.
    if (!recorder.prepare() || !recorder.start()) return state.SkipWithError("cannot record");

    const Samples spoken = speech(16000, kSeconds);
    const std::unique_ptr<OpusEncoder, decltype(&opus_encoder_destroy)> encoder(
        opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, nullptr), opus_encoder_destroy);
    // Each frame overwrites the last. The size also caps what the encoder may produce: 254 bytes
    // at 50 frames a second is 101.6 kbit/s.
    uint8_t packet[254];
    compare_callback(
        state, "record", "opus_encode",
        [&](int frame) { recorder.onAudioFrame(&spoken[frame * kRecordedFrame], kRecordedFrame); },
        [&](int frame) {
            benchmark::DoNotOptimize(opus_encode(encoder.get(), &spoken[frame * kRecordedFrame],
                                                 kRecordedFrame, packet, sizeof packet));
        });
}
// More iterations than seconds would let the frame number run past the end of `spoken`.
BENCHMARK(recorder_callback)->Iterations(kSeconds);

void player_callback(benchmark::State& state) {
    take_over_the_callbacks();
    const ScratchFolder folder;
    const std::string path = folder / "note.opus";
    OpusPlayer player(path);
    // The order matters: the note has to be on disk before the player prepares to read it.
    if (!record_note(path, kSeconds) || !player.prepare() || !player.start()) {
        return state.SkipWithError("cannot play");
    }

    // A second decoder on the same note, with its own position, so neither side takes frames from
    // the other.
    const std::unique_ptr<OggOpusFile, decltype(&op_free)> file(op_open_file(path.c_str(), nullptr),
                                                                op_free);
    op_set_dither_enabled(file.get(), 0);  // as the player decodes
    // Shared by both sides, since only the time to fill it counts.
    int16_t buffer[kPlayedFrame];
    compare_callback(
        state, "play", "op_read", [&](int) { player.onAudioFrame(buffer, kPlayedFrame); },
        [&](int) { benchmark::DoNotOptimize(op_read(file.get(), buffer, kPlayedFrame, nullptr)); });
}
BENCHMARK(player_callback)->Iterations(kSeconds);

}  // namespace
