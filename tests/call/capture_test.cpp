#include <gmock/gmock.h>

#include <cstring>
#include <numeric>

#include "tests/call/mirror.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr size_t kHeaderSize = 44;

Bytes wav_header(uint32_t data_size) {
    const uint32_t words[] = {0x46464952, data_size + 36, 0x45564157, 0x20746d66,
                              16,         0x00010001,     16000,      32000,
                              0x00100002, 0x61746164,     data_size};
    Bytes bytes(sizeof words);
    std::memcpy(bytes.data(), words, sizeof words);
    return bytes;
}

/// What a client that writes a tap to a file would have.
struct File {
    Bytes bytes;
    std::vector<size_t> pieces;
    Bytes final_header;

    Samples samples() const {
        Samples audio((bytes.size() - kHeaderSize) / 2);
        std::memcpy(audio.data(), bytes.data() + kHeaderSize, audio.size() * 2);
        return audio;
    }
};

class Capture : public testing::Test, protected Mirror {
protected:
    void SetUp() override {
        ASSERT_TRUE(take_call(offer()));
        ASSERT_EQ(tl_call_start_capture(buffers[0], TL_CALL_TAP_RECEIVED, 0), TL_CALL_ENOTACTIVE);
        ASSERT_EQ(tl_call_accept(), PJ_SUCCESS);
        phone.set_hook([this](const Step& step, const void* payload) {
            const bool finished = step == TL_CALL_EVENT_CAPTURE_FINISHED;
            if (!finished && step != TL_CALL_EVENT_CAPTURE_BUFFER_FILLED) return;
            const auto& piece = *static_cast<const tl_call_capture_buf*>(payload);
            EXPECT_EQ(piece.client_value, 100 + piece.tap);
            File& file = files[piece.tap];
            Bytes& to = finished ? file.final_header : file.bytes;
            to.insert(to.end(), piece.data, piece.data + piece.count);
            if (!finished) file.pieces.push_back(piece.count);
            if (finished) {
                EXPECT_EQ(piece.data, buffers[piece.tap].data());
            }
        });
    }
    void TearDown() override { tl_call_end(false); }

    pj_status_t start(tl_call_capture_tap tap, size_t size) {
        buffers[tap].resize(size);
        return tl_call_start_capture(buffers[tap], tap, 100 + tap);
    }

    std::array<Bytes, 4> buffers{Bytes(kHeaderSize)};
    std::array<File, 4> files;
};

TEST_F(Capture, EachTapDeliversAWavFileAndTheEndOfTheCallFinishesIt) {
    phone.device.play_into_microphone(sine(700, 16000, 60));
    ASSERT_TRUE(run_until([&] { return hears(phone.device, 700); }));
    const auto taps = {TL_CALL_TAP_RECEIVED, TL_CALL_TAP_CAPTURED, TL_CALL_TAP_RAW_CAPTURED};
    for (const auto tap : taps) ASSERT_EQ(start(tap, 32000), PJ_SUCCESS);
    run_for(2500ms);
    ASSERT_EQ(tl_call_end(false), PJ_SUCCESS);

    const Journal journal = phone.take_journal();
    EXPECT_EQ(
        Journal(journal.end() - 3, journal.end()),
        (Journal{TL_CALL_EVENT_CAPTURE_FINISHED, TL_CALL_EVENT_CALL_ENDING, TL_CALL_STATE_NONE}));
    EXPECT_THAT(files[TL_CALL_TAP_CAPTURED].pieces, testing::ElementsAre(44, 32000, 32000, 16000));
    for (const auto tap : taps) {
        const File& file = files[tap];
        ASSERT_EQ(file.bytes.size(), kHeaderSize + 80000) << tap;
        EXPECT_EQ(Bytes(file.bytes.begin(), file.bytes.begin() + kHeaderSize),
                  wav_header(20971520));
        EXPECT_EQ(file.final_header, wav_header(80000));

        // The jitter buffer may shift the phase now and then.
        const Samples audio = file.samples();
        int clean = 0;
        for (size_t at = 0; at < audio.size(); at += 1600) {
            clean += tone_to_noise_db(SampleView{audio}.subspan(at, 1600), 700, 16000) > 6;
        }
        EXPECT_GT(clean, 12) << tap;
    }
}

TEST_F(Capture, TheRawTapDeliversEverySampleOnce) {
    Samples ramp(9 * 320);
    std::iota(ramp.begin(), ramp.end(), int16_t{1});
    phone.device.play_into_microphone(ramp);
    ASSERT_EQ(start(TL_CALL_TAP_RAW_CAPTURED, 3200), PJ_SUCCESS);
    run_for(180ms);
    ASSERT_EQ(tl_call_stop_capture(TL_CALL_TAP_RAW_CAPTURED), PJ_SUCCESS);

    EXPECT_THAT(files[TL_CALL_TAP_RAW_CAPTURED].pieces, testing::ElementsAre(44, 2560, 2560, 640));
    EXPECT_EQ(files[TL_CALL_TAP_RAW_CAPTURED].samples(), ramp);
}

TEST_F(Capture, AStopRightAfterAFullBufferRepeatsNothingAndFreesTheSlot) {
    // More recordings than the bridge has slots.
    for (int recording = 0; recording < 8; ++recording) {
        files[TL_CALL_TAP_CAPTURED] = {};
        ASSERT_EQ(start(TL_CALL_TAP_CAPTURED, 1280), PJ_SUCCESS);
        run_for(40ms);
        ASSERT_EQ(tl_call_stop_capture(TL_CALL_TAP_CAPTURED), PJ_SUCCESS);
        buffers[TL_CALL_TAP_CAPTURED] = Bytes{};
        run_for(40ms);
        EXPECT_THAT(files[TL_CALL_TAP_CAPTURED].pieces, testing::ElementsAre(44, 1280));
    }
}

TEST_F(Capture, ARestartInsideAStopTakesNoBufferThatIsStillBeingGivenBack) {
    ASSERT_EQ(start(TL_CALL_TAP_CAPTURED, 3200), PJ_SUCCESS);
    run_for(40ms);
    Bytes other(3200);
    std::vector<pj_status_t> restarts;
    phone.set_hook([&](const Step& step, const void*) {
        if (step != TL_CALL_EVENT_CAPTURE_BUFFER_FILLED) return;
        restarts.push_back(
            tl_call_start_capture(buffers[TL_CALL_TAP_CAPTURED], TL_CALL_TAP_CAPTURED, 0));
        restarts.push_back(tl_call_start_capture(other, TL_CALL_TAP_CAPTURED, 0));
    });
    ASSERT_EQ(tl_call_stop_capture(TL_CALL_TAP_CAPTURED), PJ_SUCCESS);
    phone.set_hook(nullptr);
    ASSERT_EQ(tl_call_stop_capture(TL_CALL_TAP_CAPTURED), PJ_SUCCESS);  // gives `other` back

    // In the header's piece the buffer that is being given back is refused and another one taken,
    // which the tap then records into.
    EXPECT_THAT(restarts,
                testing::ElementsAre(PJ_EBUSY, PJ_SUCCESS, TL_CALL_ETAPBUSY, TL_CALL_ETAPBUSY));
    EXPECT_EQ(Bytes(buffers[TL_CALL_TAP_CAPTURED].begin(),
                    buffers[TL_CALL_TAP_CAPTURED].begin() + kHeaderSize),
              wav_header(1280));
}

TEST_F(Capture, AHangUpInsideTheLastPieceStillGivesTheBufferBack) {
    ASSERT_EQ(start(TL_CALL_TAP_CAPTURED, 3200), PJ_SUCCESS);
    run_for(40ms);
    phone.set_hook([](const Step& step, const void*) {
        if (step == TL_CALL_EVENT_CAPTURE_BUFFER_FILLED) tl_call_end(false);
    });
    EXPECT_EQ(tl_call_stop_capture(TL_CALL_TAP_CAPTURED), PJ_SUCCESS);
    EXPECT_EQ(tl_call_get_state(), TL_CALL_STATE_NONE);
    EXPECT_EQ(phone.count(TL_CALL_EVENT_CAPTURE_FINISHED), 1);
}

TEST_F(Capture, RefusesWhatItCannotRecord) {
    EXPECT_EQ(start(TL_CALL_TAP_RAW_CAPTURED, 43), PJ_EINVAL);
    EXPECT_EQ(start(TL_CALL_TAP_OUTGOING_ENCODED, 640), PJ_EINVALIDOP);
    EXPECT_EQ(tl_call_stop_capture(TL_CALL_TAP_OUTGOING_ENCODED), PJ_EINVALIDOP);
    EXPECT_EQ(tl_call_stop_capture(tl_call_capture_tap{4}), PJ_EINVAL);
    EXPECT_EQ(tl_call_stop_capture(TL_CALL_TAP_RECEIVED), PJ_SUCCESS);
    EXPECT_EQ(phone.count(TL_CALL_EVENT_CAPTURE_FINISHED), 0);

    // A buffer that holds no frame gets only the headers.
    ASSERT_EQ(start(TL_CALL_TAP_RAW_CAPTURED, 44), PJ_SUCCESS);
    EXPECT_EQ(start(TL_CALL_TAP_RAW_CAPTURED, 44), 670017);
    run_for(100ms);
    ASSERT_EQ(tl_call_stop_capture(TL_CALL_TAP_RAW_CAPTURED), PJ_SUCCESS);
    EXPECT_EQ(files[TL_CALL_TAP_RAW_CAPTURED].final_header, wav_header(0));
}

}  // namespace
}  // namespace test
