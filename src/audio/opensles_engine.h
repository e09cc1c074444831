// The one OpenSL ES engine of the process, and what its player and its recorder have in common.
//
// The first holder loads libOpenSLES.so and creates the engine; the last takes both down again. Any
// thread may acquire and release: one lock serialises the two.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/opensl_es.h"

namespace tl_audio {

/// Null on failure, after which nothing is held and the next call starts afresh.
SLEngineItf AcquireOpenSlesEngine();
void ReleaseOpenSlesEngine();

struct OpenSlesIds {
    SLInterfaceID engine;
    SLInterfaceID configuration;
    SLInterfaceID buffer_queue;
    SLInterfaceID volume;
    SLInterfaceID play;
    SLInterfaceID record;
};

/// The loaded library's interface ids. Only a holder of the engine may read them.
const OpenSlesIds& opensles_ids();

/// Owns an OpenSL ES object. Destroying one waits for its callback, if that is running.
class OpenSlesObject {
public:
    constexpr OpenSlesObject() = default;
    OpenSlesObject(const OpenSlesObject&) = delete;
    OpenSlesObject& operator=(const OpenSlesObject&) = delete;
    ~OpenSlesObject() { reset(); }

    explicit operator bool() const { return object_ != nullptr; }
    SLObjectItf get() const { return object_; }
    /// Where a create call puts the object.
    SLObjectItf* receive();
    void reset();

    SLresult realize() const { return (*object_)->Realize(object_, SL_BOOLEAN_FALSE); }
    template <typename Interface>
    SLresult get_interface(SLInterfaceID id, Interface& interface) const {
        return (*object_)->GetInterface(object_, id, &interface);
    }

    /// Sets an Android configuration key, before `realize`. Audio works without it, so a failure is
    /// only a warning.
    void configure(const char* key, int32_t value, const char* step) const;

private:
    SLObjectItf object_ = nullptr;
};

/// The two buffers that take turns in a queue.
class DoubleBuffer {
public:
    static constexpr SLuint32 kCount = 2;

    void allocate(int32_t samples) { buffers_.fill(std::vector<int16_t>(samples)); }
    void free() { buffers_ = {}; }

    auto begin() { return buffers_.begin(); }
    auto end() { return buffers_.end(); }

    /// The buffer that the next completion refers to.
    int16_t* current() { return buffers_[current_].data(); }
    int16_t* other() { return buffers_[current_ ^ 1].data(); }
    void swap() { current_ ^= 1; }
    /// The first buffer is the current one again.
    void restart() { current_ = 0; }

private:
    std::array<std::vector<int16_t>, kCount> buffers_;
    size_t current_ = 0;
};

/// 16-bit mono at that rate.
SLDataFormat_PCM pcm_format(int32_t sample_rate);

SLresult enqueue(SLAndroidSimpleBufferQueueItf queue, const int16_t* samples, int32_t count);

/// Whether the result is success. If not, logs the error "<step> failed with result: <result>".
bool succeeded(SLresult result, const char* step);
/// The same for a step that audio can do without, whose failure is a warning.
bool optional_succeeded(SLresult result, const char* step);

}  // namespace tl_audio
