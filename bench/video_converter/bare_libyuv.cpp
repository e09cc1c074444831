// The floor of ConverterBench: the libyuv calls that a frame needs, and nothing else.

#include <jni.h>
#include <libyuv.h>

#include <cstdint>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kPixels = kWidth * kHeight;

// Static, so that the floor includes no allocation. It holds an I420 frame of at most 1920 by 1080
// pixels, 3110400 bytes, and a larger NV12 source must not be passed in. Calls share both arrays
// and so must not overlap.
uint8_t cropped[1920 * 1080 * 3 / 2];
uint8_t scaled[kPixels * 3 / 2];

}  // namespace

extern "C" JNIEXPORT void Java_com_talvoryn_test_ConverterBench_bareLibyuv(JNIEnv* env, jobject,
                                                                           jboolean is_nv12,
                                                                           jint width, jint height,
                                                                           jobject source_buffer,
                                                                           jobject target_buffer) {
    // Both have to be direct buffers, since JNI gives no address for others.
    auto* source = static_cast<uint8_t*>(env->GetDirectBufferAddress(source_buffer));
    auto* target = static_cast<uint8_t*>(env->GetDirectBufferAddress(target_buffer));
    const int pixels = width * height;
    // An I420 source is scaled straight into the target. NV12 takes a detour through the two
    // arrays, as the scaler here works on three separate planes.
    uint8_t* from = is_nv12 ? cropped : source;
    uint8_t* to = is_nv12 ? scaled : target;

    if (is_nv12) {
        libyuv::ConvertToI420(source, pixels * 3 / 2, from, width, from + pixels, width / 2,
                              from + pixels * 5 / 4, width / 2, 0, 0, width, height, width, height,
                              libyuv::kRotate0, libyuv::FOURCC_NV12);
    }
    // The planes lie one after another: at 1280 by 720, Y starts at 0, U at 921600 and V at
    // 1152000.
    libyuv::I420Scale(from, width, from + pixels, width / 2, from + pixels * 5 / 4, width / 2,
                      width, height, to, kWidth, to + kPixels, kWidth / 2, to + kPixels * 5 / 4,
                      kWidth / 2, kWidth, kHeight, libyuv::kFilterBox);
    if (is_nv12) {
        libyuv::ConvertFromI420(to, kWidth, to + kPixels, kWidth / 2, to + kPixels * 5 / 4,
                                kWidth / 2, target, kWidth, kWidth, kHeight, libyuv::FOURCC_NV12);
    }
}
