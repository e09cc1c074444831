/*
 * Loads libOpenSLES.so at run time and shares one engine among its holders, counted under
 * `engine_mutex`. The first `AcquireOpenSlesEngine` loads the library, copies the interface ids,
 * and creates and realizes the engine; the `ReleaseOpenSlesEngine` that brings the count to 0
 * undoes this. The ids live in the shared engine, so `opensles_ids`, and
 * `OpenSlesObject::configure` through it, need a reference to be held. The other helpers wrap
 * object ownership, the PCM format, queueing and the logging of result codes.
 */
#include "audio/opensles_engine.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/system_library.h"
#include "runtime/log.h"

namespace tl_audio {
namespace {

using CreateEngine = decltype(slCreateEngine);

// The members are destroyed in reverse, so a half-made engine goes before its library.
struct Engine {
    platform::SystemLibrary library;
    OpenSlesIds ids{};
    OpenSlesObject object;
    // Belongs to `object` and is valid only until that is destroyed.
    SLEngineItf interface = nullptr;
};

// Pairs each symbol with the field that receives its value. The ids are variables exported by the
// library, so they have to be looked up by name just like the function.
constexpr std::pair<const char*, SLInterfaceID OpenSlesIds::*> kIdSymbols[] = {
    {"SL_IID_ENGINE", &OpenSlesIds::engine},
    {"SL_IID_ANDROIDCONFIGURATION", &OpenSlesIds::configuration},
    {"SL_IID_ANDROIDSIMPLEBUFFERQUEUE", &OpenSlesIds::buffer_queue},
    {"SL_IID_VOLUME", &OpenSlesIds::volume},
    {"SL_IID_PLAY", &OpenSlesIds::play},
    {"SL_IID_RECORD", &OpenSlesIds::record},
};

constinit std::mutex engine_mutex;
constinit uint32_t reference_count = 0;
constinit Engine* shared_engine = nullptr;  // owned by the references together

const char* loader_error() {
    // `dlerror` clears its text when read and returns null if there is none, so it is called once
    // per failure and null becomes an empty string for `%s`.
    const char* error = dlerror();
    return error ? error : "";
}

bool load_library(Engine& engine) {
    tl_log_i_str("loading libOpenSLES.so");
    engine.library = platform::SystemLibrary("libOpenSLES.so");
    if (!engine.library) {
        tl_log_e("error loading libOpenSLES: %s", loader_error());
        return false;
    }
    tl_log_i_str("loaded libOpenSLES.so");
    return true;
}

CreateEngine* load_symbols(Engine& engine) {
    for (const auto& [symbol, field] : kIdSymbols) {
        const auto* id = engine.library.find<const SLInterfaceID>(symbol);
        if (!id) {
            tl_log_e_str(loader_error());
            return nullptr;
        }
        // The symbol is the address of a variable holding the id, hence the dereference. The id is
        // itself a pointer into the library, and so is good only while that stays loaded.
        engine.ids.*field = *id;
    }

    auto* create = engine.library.find<CreateEngine>("slCreateEngine");
    // Taken at once: the logger may use the loader too, and that would replace the text.
    const std::string error = create ? "" : loader_error();
    tl_log_i_str("loaded symbols from libOpenSLES.so");
    if (!create) tl_log_e("error finding slCreateEngine: %s", error.c_str());
    return create;
}

bool create_object(Engine& engine, CreateEngine* create) {
    tl_log_i_str("creating OpenSLES engine");
    if (!succeeded(create(engine.object.receive(), 0, nullptr, 0, nullptr, nullptr),
                   "creating opensl engine")) {
        return false;
    }
    tl_log_i_str("realizing OpenSLES engine");
    // OpenSL ES gives out an object's interfaces only once it is realized, so this has to precede
    // `get_interface`.
    if (!succeeded(engine.object.realize(), "realizing opensl engine")) return false;

    tl_log_i_str("retrieving OpenSLES engine interface");
    return succeeded(engine.object.get_interface(engine.ids.engine, engine.interface),
                     "retrieving opensl engine interface");
}

}  // namespace

SLEngineItf AcquireOpenSlesEngine() {
    const std::lock_guard lock(engine_mutex);
    if (reference_count > 0) {
        tl_log_i("increased opensl engine refcount to %u", ++reference_count);
        return shared_engine->interface;
    }

    // Owned locally until loading and creation have succeeded. An early return destroys whatever
    // was made and leaves the count at 0, so the next call starts afresh.
    auto engine = std::make_unique<Engine>();
    if (!load_library(*engine)) return nullptr;
    CreateEngine* create = load_symbols(*engine);
    if (!create || !create_object(*engine, create)) return nullptr;

    tl_log_i_str("increased reference count to 1");
    reference_count = 1;
    shared_engine = engine.release();
    return shared_engine->interface;
}

void ReleaseOpenSlesEngine() {
    const std::lock_guard lock(engine_mutex);
    // Keeps the unsigned count from wrapping below 0. After two acquires, the first release leaves
    // 1 and returns, and the second reaches 0 and frees the engine; one more finds a null pointer
    // and only logs.
    if (reference_count > 0) {
        tl_log_i("decreased OpenSLES engine refcount to %u", --reference_count);
    }
    if (reference_count > 0) return;

    std::unique_ptr<Engine> engine(std::exchange(shared_engine, nullptr));
    tl_log_i_str("freeing OpenSLES engine");
    if (!engine) return;
    // Destroying the object runs code of the library, so it comes before the unloading. Doing both
    // by hand also lets each log line follow the step it reports.
    engine->object.reset();
    tl_log_i_str("OpenSLES engine destroyed");
    engine.reset();
    tl_log_i_str("libOpenSLES.so unloaded");
}

// Requires a reference from a successful `AcquireOpenSlesEngine`. That keeps `shared_engine` set
// and unchanged, which is why no lock is taken here.
const OpenSlesIds& opensles_ids() {
    return shared_engine->ids;
}

// Hands a create call the address to write to, after destroying any object held before; whatever
// is written there is then owned by this wrapper.
SLObjectItf* OpenSlesObject::receive() {
    reset();
    return &object_;
}

void OpenSlesObject::reset() {
    if (object_) (*object_)->Destroy(object_);
    // Cleared so that a second `reset` does not destroy the same object again.
    object_ = nullptr;
}

// Sets one 32-bit Android setting, which the platform accepts only before the object is realized.
// A failure is logged as a warning and the caller is not told, so audio goes on without the
// setting.
void OpenSlesObject::configure(const char* key, int32_t value, const char* step) const {
    SLAndroidConfigurationItf configuration = nullptr;
    if (!optional_succeeded(get_interface(opensles_ids().configuration, configuration),
                            "retrieving android configuration interface")) {
        return;
    }
    const auto* name = reinterpret_cast<const SLchar*>(key);
    optional_succeeded(
        (*configuration)->SetConfiguration(configuration, name, &value, sizeof value), step);
}

SLDataFormat_PCM pcm_format(int32_t sample_rate) {
    const SLuint32 channels = 1;
    // OpenSL ES states sample rates in millihertz: 16000 Hz becomes 16000000.
    const SLuint32 millihertz = sample_rate * 1000;
    return {SL_DATAFORMAT_PCM,
            channels,
            millihertz,
            SL_PCMSAMPLEFORMAT_FIXED_16,
            SL_PCMSAMPLEFORMAT_FIXED_16,
            SL_SPEAKER_FRONT_CENTER,
            SL_BYTEORDER_LITTLEENDIAN};
}

SLresult enqueue(SLAndroidSimpleBufferQueueItf queue, const int16_t* samples, int32_t count) {
    // The queue counts bytes, so 320 samples are 640. It keeps the pointer rather than a copy, so
    // the samples must stay in place until the buffer completes.
    return (*queue)->Enqueue(queue, samples, count * sizeof *samples);
}

bool succeeded(SLresult result, const char* step) {
    if (result == SL_RESULT_SUCCESS) return true;
    tl_log_e("%s failed with result: %d", step, static_cast<int>(result));
    return false;
}

// Differs from `succeeded` in logging a warning instead of an error, for steps that audio can do
// without.
bool optional_succeeded(SLresult result, const char* step) {
    if (result == SL_RESULT_SUCCESS) return true;
    tl_log_w("%s failed with result: %d", step, static_cast<int>(result));
    return false;
}

}  // namespace tl_audio
