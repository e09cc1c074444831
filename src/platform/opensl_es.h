// OpenSL ES. On a phone these are the platform's own headers. Elsewhere they are just the calls and
// values that the audio back-end uses, under the same names: the same source builds against both,
// but the tables below fit only the stand-in library in host/opensles.
#pragma once

#ifdef __ANDROID__
#include <SLES/OpenSLES.h>
#include <SLES/OpenSLES_Android.h>
#else

#include <cstdint>

using SLchar = unsigned char;
using SLint32 = int32_t;
using SLuint32 = uint32_t;
using SLboolean = SLuint32;
using SLresult = SLuint32;

inline constexpr SLboolean SL_BOOLEAN_FALSE = 0;
inline constexpr SLboolean SL_BOOLEAN_TRUE = 1;

// Success is zero, so any other result is a failure.
inline constexpr SLresult SL_RESULT_SUCCESS = 0;
inline constexpr SLresult SL_RESULT_PRECONDITIONS_VIOLATED = 1;
inline constexpr SLresult SL_RESULT_PARAMETER_INVALID = 2;
inline constexpr SLresult SL_RESULT_RESOURCE_ERROR = 4;
inline constexpr SLresult SL_RESULT_BUFFER_INSUFFICIENT = 7;
inline constexpr SLresult SL_RESULT_CONTENT_UNSUPPORTED = 9;
inline constexpr SLresult SL_RESULT_FEATURE_UNSUPPORTED = 12;

inline constexpr SLuint32 SL_PLAYSTATE_STOPPED = 1;
inline constexpr SLuint32 SL_PLAYSTATE_PLAYING = 3;
inline constexpr SLuint32 SL_RECORDSTATE_STOPPED = 1;
inline constexpr SLuint32 SL_RECORDSTATE_RECORDING = 3;

inline constexpr SLuint32 SL_DATALOCATOR_IODEVICE = 3;
inline constexpr SLuint32 SL_DATALOCATOR_OUTPUTMIX = 4;
// Above the range of a signed 32-bit integer, so it must stay in an SLuint32.
inline constexpr SLuint32 SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE = 0x800007BD;
inline constexpr SLuint32 SL_IODEVICE_AUDIOINPUT = 1;
inline constexpr SLuint32 SL_DEFAULTDEVICEID_AUDIOINPUT = 0xFFFFFFFF;

inline constexpr SLuint32 SL_DATAFORMAT_PCM = 2;
inline constexpr SLuint32 SL_PCMSAMPLEFORMAT_FIXED_16 = 16;
inline constexpr SLuint32 SL_SPEAKER_FRONT_CENTER = 4;
inline constexpr SLuint32 SL_BYTEORDER_LITTLEENDIAN = 2;

/// An interface is a pointer to a pointer to its table, and is the first argument of each call.
template <typename Table>
using SLInterface = const Table* const*;

struct SLInterfaceName;
using SLInterfaceID = const SLInterfaceName*;

// Declared ahead of its definition because the table's own functions take an SLObjectItf. The
// other tables follow the same pattern.
struct SLObjectTable;
using SLObjectItf = SLInterface<SLObjectTable>;
// The life of any object: create, Realize, GetInterface, Destroy. A call goes through both
// pointers and passes the interface again, as in `(*object)->Realize(object, SL_BOOLEAN_FALSE)`.
// The order of the members is the binary layout, so it must match the library's.
struct SLObjectTable {
    SLresult (*Realize)(SLObjectItf self, SLboolean asynchronously);
    // `interface` is the address of an interface variable, such as an SLPlayItf. Being `void*`, it
    // gets no type check, so the id and the variable must agree.
    SLresult (*GetInterface)(SLObjectItf self, SLInterfaceID id, void* interface);
    // Interfaces got from the object die with it and must not be used afterwards.
    void (*Destroy)(SLObjectItf self);
};

// The locators and the format all begin with `kind`. They are passed as `void*`, so that first
// word is what tells the library which struct it has.
struct SLDataLocator_AndroidSimpleBufferQueue {
    SLuint32 kind;
    SLuint32 buffer_count;
};

struct SLDataLocator_OutputMix {
    SLuint32 kind;
    SLObjectItf output_mix;
};

struct SLDataLocator_IODevice {
    SLuint32 kind;
    SLuint32 device_kind;
    SLuint32 device_id;
    SLObjectItf device;
};

// The rate is in thousandths of a hertz: 16 kHz is 16000000. Mono 16-bit audio has a channel_count
// of 1, 16 for both sample_bits and container_bits, and SL_SPEAKER_FRONT_CENTER as its mask.
struct SLDataFormat_PCM {
    SLuint32 kind;
    SLuint32 channel_count;
    SLuint32 millihertz;
    SLuint32 sample_bits;
    SLuint32 container_bits;
    SLuint32 channel_mask;
    SLuint32 byte_order;
};

/// Where audio comes from, or goes to.
struct SLDataEnd {
    // Points to one of the locator structs above, whose `kind` must match its type.
    void* locator;
    void* format;
};
using SLDataSource = SLDataEnd;
using SLDataSink = SLDataEnd;

struct SLEngineTable;
using SLEngineItf = SLInterface<SLEngineTable>;
// Players and recorders share one signature. `ids` and `required` are parallel arrays of
// `id_count` entries, and creation fails if an interface marked SL_BOOLEAN_TRUE cannot be had. The
// new object still has to be realized.
struct SLEngineTable {
    using CreateStream = SLresult (*)(SLEngineItf self, SLObjectItf* object, SLDataSource* source,
                                      SLDataSink* sink, SLuint32 id_count, const SLInterfaceID* ids,
                                      const SLboolean* required);

    SLresult (*CreateOutputMix)(SLEngineItf self, SLObjectItf* object, SLuint32 id_count,
                                const SLInterfaceID* ids, const SLboolean* required);
    CreateStream CreateAudioPlayer;
    CreateStream CreateAudioRecorder;
};

struct SLPlayTable;
using SLPlayItf = SLInterface<SLPlayTable>;
struct SLPlayTable {
    SLresult (*SetPlayState)(SLPlayItf self, SLuint32 state);
};

struct SLRecordTable;
using SLRecordItf = SLInterface<SLRecordTable>;
struct SLRecordTable {
    SLresult (*SetRecordState)(SLRecordItf self, SLuint32 state);
};

// Has no calls, but gives SLVolumeItf a type of its own, so that it cannot be mixed up with
// another interface.
struct SLVolumeTable {};
using SLVolumeItf = SLInterface<SLVolumeTable>;

struct SLBufferQueueTable;
using SLAndroidSimpleBufferQueueItf = SLInterface<SLBufferQueueTable>;
using slAndroidSimpleBufferQueueCallback = void (*)(SLAndroidSimpleBufferQueueItf queue,
                                                    void* context);
struct SLBufferQueueTable {
    // The size is in bytes, so 160 samples of 16 bits are 320. OpenSL ES queues the pointer and
    // not a copy: the buffer must stay alive and unchanged until it has been used or cleared.
    SLresult (*Enqueue)(SLAndroidSimpleBufferQueueItf self, const void* buffer, SLuint32 bytes);
    SLresult (*Clear)(SLAndroidSimpleBufferQueueItf self);
    // `context` comes back as the callback's second argument, so what it points to must outlive
    // the callbacks.
    SLresult (*RegisterCallback)(SLAndroidSimpleBufferQueueItf self,
                                 slAndroidSimpleBufferQueueCallback callback, void* context);
};

struct SLConfigurationTable;
using SLAndroidConfigurationItf = SLInterface<SLConfigurationTable>;
struct SLConfigurationTable {
    // Android takes these settings only before the player or recorder is realized. SLchar is
    // unsigned, so an ordinary string literal needs a cast as the key.
    SLresult (*SetConfiguration)(SLAndroidConfigurationItf self, const SLchar* key,
                                 const void* value, SLuint32 bytes);
};

struct SLEngineOption;

// C linkage keeps the name unmangled, so `dlsym` can find it as "slCreateEngine".
extern "C" SLresult slCreateEngine(SLObjectItf* object, SLuint32 option_count,
                                   const SLEngineOption* options, SLuint32 id_count,
                                   const SLInterfaceID* ids, const SLboolean* required);

#endif
