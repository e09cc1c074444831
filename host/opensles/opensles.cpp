// Stands in for a phone's libOpenSLES.so: an engine, an output mix, a player and a recorder on the
// stand-in phone's speaker and microphone.
//
// It is stricter than a phone. A call in the wrong state or with a wrong argument is refused, and
// misuse that has no result to report it by ends the process. While "Player.Completion" or
// "Recorder.Completion" is forced to any result, each completion is held back on its way.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/opensles/buffer_queue.h"
#include "host/phone_audio/phone_audio.h"
#include "platform/opensl_es.h"

// C linkage keeps the names unmangled, and default visibility exports them even when the library
// is built with hidden symbols.
#define EXPORT extern "C" [[gnu::visibility("default")]]

// An interface ID is the address of one of these. The text serves only the notes, and two IDs with
// equal text would still be different.
struct SLInterfaceName {
    const char* text;
};

namespace opensles {
namespace {

constexpr SLInterfaceName kEngine{"engine"};
constexpr SLInterfaceName kConfiguration{"configuration"};
constexpr SLInterfaceName kQueue{"queue"};
constexpr SLInterfaceName kVolume{"volume"};
constexpr SLInterfaceName kPlay{"play"};
constexpr SLInterfaceName kRecord{"record"};

constexpr int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

struct Object;

// What an interface points at: the table that callers see, and behind it the way to the object.
template <typename Table>
struct Handle {
    // Has to stay the first member. Callers hold a pointer to this field, and `object_of` takes
    // the same address for that of the whole handle.
    const Table* table;
    Object* object;
};

// The way back from a caller's interface to its object. It holds only for pointers that `offer` or
// `hand_out` gave out, as nothing here can tell a foreign one.
template <typename Table>
Object& object_of(SLInterface<Table> interface) {
    return *reinterpret_cast<const Handle<Table>*>(interface)->object;
}

// One type serves engine, mix, player and recorder, and what sets them apart is the interfaces
// they offer. The handles point back at the object and callers point into it, so it must not move.
// It lives on the heap from its creation until `destroy`.
struct Object {
    Object(std::string kind, Object* parent);
    ~Object();

    // Notes the call under this object's kind. Anything but success is a forced failure.
    SLresult note(const std::string& method, const std::string& details = "") const {
        // Success is zero, so callers can test the result as a condition and go on when nothing
        // was forced.
        return phone::note(kind + "." + method, details).value_or(SL_RESULT_SUCCESS);
    }

    // The handle has to be a member of this object, since `interfaces` keeps the address of its
    // table field for as long as the object lives.
    template <typename Table>
    void offer(SLInterfaceID id, const Table& table, Handle<Table>& handle) {
        handle = {&table, this};
        interfaces.emplace_back(id, &handle.table);
    }

    const std::string kind;
    const std::string enqueue_call = kind + ".Enqueue";
    Object* const parent;  // has to outlive this object
    // Counts the living objects that name this one as parent. `destroy` refuses to go on while it
    // is above zero.
    std::atomic<int> children = 0;
    bool realized = false;
    std::vector<std::pair<SLInterfaceID, const void*>> interfaces;
    // Null in an engine and a mix. The functions that use it unchecked are reached through the
    // queue, play and record interfaces, which only streams offer, and no stream is handed out
    // without a queue.
    std::unique_ptr<BufferQueue> queue;

    Handle<SLObjectTable> object_handle{};
    Handle<SLEngineTable> engine_handle{};
    Handle<SLConfigurationTable> configuration_handle{};
    Handle<SLBufferQueueTable> queue_handle{};
    Handle<SLVolumeTable> volume_handle{};
    Handle<SLPlayTable> play_handle{};
    Handle<SLRecordTable> record_handle{};
};

SLresult realize(SLObjectItf self, SLboolean asynchronously) {
    Object& object = object_of(self);
    // A forced failure comes before the state is touched, so the object stays unrealized and the
    // call can be repeated.
    if (const SLresult failure = object.note("Realize")) return failure;
    if (asynchronously) return SL_RESULT_FEATURE_UNSUPPORTED;
    if (object.realized) return SL_RESULT_PRECONDITIONS_VIOLATED;
    object.realized = true;
    return SL_RESULT_SUCCESS;
}

SLresult get_interface(SLObjectItf self, SLInterfaceID id, void* interface) {
    if (!id || !interface) return SL_RESULT_PARAMETER_INVALID;
    const Object& object = object_of(self);
    if (const SLresult failure = object.note(std::string("GetInterface(") + id->text + ")")) {
        return failure;
    }
    // Configuration is the one interface to be had before `Realize`, as its settings are refused
    // afterwards.
    if (!object.realized && id != &kConfiguration) return SL_RESULT_PRECONDITIONS_VIOLATED;

    for (const auto& [offered, pointer] : object.interfaces) {
        if (offered != id) continue;
        // The caller passes the address of its own interface variable as `void*`. What is copied
        // there is the pointer itself, not what it points at.
        std::memcpy(interface, &pointer, sizeof pointer);
        return SL_RESULT_SUCCESS;
    }
    return SL_RESULT_FEATURE_UNSUPPORTED;
}

void destroy(SLObjectItf self) {
    // Takes back the ownership that `hand_out` gave away. The object is deleted on return, after
    // the check for children.
    const std::unique_ptr<Object> object(&object_of(self));
    object->note("Destroy");
    if (object->children > 0) {
        std::fprintf(stderr, "libOpenSLES: %s destroyed while in use\n", object->kind.c_str());
        std::abort();
    }
}

constexpr SLObjectTable kObjectTable{realize, get_interface, destroy};

Object::Object(std::string kind, Object* parent) : kind(std::move(kind)), parent(parent) {
    object_handle = {&kObjectTable, this};
    // Counted from construction on, so a stream whose setup fails gives its count back through the
    // destructor.
    if (parent) ++parent->children;
}

Object::~Object() {
    if (queue) queue->close();  // a callback that is running may still use the whole object
    // Comes after the queue is closed, so the parent still counts as in use while a last callback
    // runs.
    if (parent) --parent->children;
}

// Passes ownership to the caller, who returns it through `Destroy`. Without a place to put the
// pointer, the object is deleted here.
SLresult hand_out(std::unique_ptr<Object> object, SLObjectItf* out) {
    if (!out) return SL_RESULT_PARAMETER_INVALID;
    *out = &object.release()->object_handle.table;
    return SL_RESULT_SUCCESS;
}

SLresult set_configuration(SLAndroidConfigurationItf self, const SLchar* key, const void* value,
                           SLuint32 bytes) {
    if (!key || !value || bytes != sizeof(SLint32)) return SL_RESULT_PARAMETER_INVALID;
    const Object& object = object_of(self);
    const std::string name = reinterpret_cast<const char*>(key);
    // Gives notes such as "androidPlaybackStreamType=3". Apart from the note the value has no
    // effect.
    const std::string setting = name + "=" + std::to_string(*static_cast<const SLint32*>(value));
    if (const SLresult failure = object.note("SetConfiguration", setting)) return failure;
    if (object.realized) return SL_RESULT_PRECONDITIONS_VIOLATED;

    // Each kind of stream knows a single key, and a player refuses the recorder's as it would any
    // other.
    const bool known =
        name == (object.kind == "Player" ? "androidPlaybackStreamType" : "androidRecordingPreset");
    return known ? SL_RESULT_SUCCESS : SL_RESULT_PARAMETER_INVALID;
}

SLresult enqueue(SLAndroidSimpleBufferQueueItf self, const void* buffer, SLuint32 bytes) {
    const Object& object = object_of(self);
    // Only asks for a forced result, where the other calls also leave a note.
    if (const auto failure = phone::forced(object.enqueue_call)) return *failure;
    return object.queue->enqueue(buffer, bytes);
}

SLresult clear(SLAndroidSimpleBufferQueueItf self) {
    const Object& object = object_of(self);
    if (const SLresult failure = object.note("Clear")) return failure;
    object.queue->clear();
    return SL_RESULT_SUCCESS;
}

SLresult register_callback(SLAndroidSimpleBufferQueueItf self,
                           slAndroidSimpleBufferQueueCallback callback, void* context) {
    const Object& object = object_of(self);
    if (const SLresult failure = object.note("RegisterCallback")) return failure;
    // `self` is kept as well, since the callback gets the queue's interface as its first argument.
    return object.queue->set_callback({callback, self, context});
}

// The play and the record states have the same numbers.
SLresult set_state(const Object& object, const char* method, SLuint32 state) {
    const bool running = state == SL_PLAYSTATE_PLAYING;
    if (!running && state != SL_PLAYSTATE_STOPPED) return SL_RESULT_PARAMETER_INVALID;
    if (const SLresult failure = object.note(method, running ? "running" : "stopped")) {
        return failure;
    }
    object.queue->set_running(running);
    return SL_RESULT_SUCCESS;
}

constexpr SLConfigurationTable kConfigurationTable{set_configuration};
// The functions fill the table by position, so their order has to match the fields of the table's
// type.
constexpr SLBufferQueueTable kQueueTable{enqueue, clear, register_callback};
constexpr SLVolumeTable kVolumeTable{};
constexpr SLPlayTable kPlayTable{[](SLPlayItf self, SLuint32 state) {
    return set_state(object_of(self), "SetPlayState", state);
}};
constexpr SLRecordTable kRecordTable{[](SLRecordItf self, SLuint32 state) {
    return set_state(object_of(self), "SetRecordState", state);
}};

// Every locator and format starts with its kind. Null when it is of another.
template <typename Record>
const Record* as(const void* record, SLuint32 kind) {
    // Reads only the leading kind before the cast, so the caller's record may be of any type that
    // begins with one.
    const bool fits = record && *static_cast<const SLuint32*>(record) == kind;
    return fits ? static_cast<const Record*>(record) : nullptr;
}

bool is_supported(const SLDataFormat_PCM& format) {
    // Compared in millihertz, so that only exact rates pass: 44100 Hz is 44100000, and 44100500 is
    // refused although it would be cut to 44100.
    const auto is_the_rate = [&](int rate) { return format.millihertz == rate * 1000U; };
    return format.channel_count == 1 && std::ranges::any_of(kRates, is_the_rate) &&
           format.sample_bits == 16 && format.container_bits == 16 &&
           format.channel_mask == SL_SPEAKER_FRONT_CENTER &&
           format.byte_order == SL_BYTEORDER_LITTLEENDIAN;
}

// Gives a player or a recorder its queue, and those optional interfaces that were asked for.
SLresult set_up_stream(Object& stream, const Object& engine, Direction direction,
                       const SLDataEnd& end, std::span<const SLInterfaceID> ids,
                       const SLboolean* required) {
    const auto* queue = as<SLDataLocator_AndroidSimpleBufferQueue>(
        end.locator, SL_DATALOCATOR_ANDROIDSIMPLEBUFFERQUEUE);
    const auto* format = as<SLDataFormat_PCM>(end.format, SL_DATAFORMAT_PCM);
    // Checked before the note, whose details are read from both records.
    if (!queue || queue->buffer_count == 0 || !format) return SL_RESULT_PARAMETER_INVALID;

    const auto rate = static_cast<int>(format->millihertz / 1000);
    const std::string details =
        "rate=" + std::to_string(rate) + " buffers=" + std::to_string(queue->buffer_count);
    // Noted under the engine, as "Engine.CreateAudioPlayer". This comes before the format check,
    // so an unsupported format leaves a note too.
    if (const SLresult failure = engine.note("CreateAudio" + stream.kind, details)) return failure;
    if (!is_supported(*format)) return SL_RESULT_CONTENT_UNSUPPORTED;

    // An interface that cannot be offered fails the call only if it was required. An optional one
    // is passed over, and a later `GetInterface` for it reports that it is unsupported. Volume on
    // a recorder is such a case.
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] == &kQueue) {
            stream.offer(&kQueue, kQueueTable, stream.queue_handle);
        } else if (ids[i] == &kConfiguration) {
            stream.offer(&kConfiguration, kConfigurationTable, stream.configuration_handle);
        } else if (ids[i] == &kVolume && direction == Direction::playback) {
            stream.offer(&kVolume, kVolumeTable, stream.volume_handle);
        } else if (required[i]) {
            return SL_RESULT_FEATURE_UNSUPPORTED;
        }
    }
    // Comes last because it starts a thread, which a refused stream then never has.
    stream.queue = std::make_unique<BufferQueue>(direction, rate, queue->buffer_count,
                                                 stream.kind + ".Completion");
    return SL_RESULT_SUCCESS;
}

SLresult create_output_mix(SLEngineItf self, SLObjectItf* out, SLuint32 id_count,
                           const SLInterfaceID*, const SLboolean*) {
    Object& engine = object_of(self);
    if (const SLresult failure = engine.note("CreateOutputMix")) return failure;
    if (id_count > 0) return SL_RESULT_FEATURE_UNSUPPORTED;
    return hand_out(std::make_unique<Object>("OutputMix", &engine), out);
}

SLresult create_player(SLEngineItf self, SLObjectItf* out, SLDataSource* source, SLDataSink* sink,
                       SLuint32 id_count, const SLInterfaceID* ids, const SLboolean* required) {
    if (!source || !sink) return SL_RESULT_PARAMETER_INVALID;
    const auto* locator = as<SLDataLocator_OutputMix>(sink->locator, SL_DATALOCATOR_OUTPUTMIX);
    if (!locator || !locator->output_mix) return SL_RESULT_PARAMETER_INVALID;
    Object& mix = object_of(locator->output_mix);
    // The mix arrives as an object, which exists before `Realize`, so its state has to be checked
    // here. The engine interface needs no such check, as `GetInterface` gives it out only once the
    // engine is realized.
    if (!mix.realized) return SL_RESULT_PRECONDITIONS_VIOLATED;

    // The parent is the mix and not the engine. The mix in turn counts as the engine's child, so
    // the player keeps both from being destroyed.
    auto player = std::make_unique<Object>("Player", &mix);
    // Offered whether or not the caller asks for it, unlike the interfaces in `set_up_stream`.
    player->offer(&kPlay, kPlayTable, player->play_handle);
    const SLresult failure = set_up_stream(*player, object_of(self), Direction::playback, *source,
                                           {ids, id_count}, required);
    return failure ? failure : hand_out(std::move(player), out);
}

SLresult create_recorder(SLEngineItf self, SLObjectItf* out, SLDataSource* source, SLDataSink* sink,
                         SLuint32 id_count, const SLInterfaceID* ids, const SLboolean* required) {
    if (!source || !sink) return SL_RESULT_PARAMETER_INVALID;
    const auto* device = as<SLDataLocator_IODevice>(source->locator, SL_DATALOCATOR_IODEVICE);
    // Only the default audio input is accepted as a source.
    if (!device || device->device_kind != SL_IODEVICE_AUDIOINPUT ||
        device->device_id != SL_DEFAULTDEVICEID_AUDIOINPUT) {
        return SL_RESULT_PARAMETER_INVALID;
    }

    Object& engine = object_of(self);
    // Nothing stands between a recorder and the engine, so here the engine is the parent.
    auto recorder = std::make_unique<Object>("Recorder", &engine);
    recorder->offer(&kRecord, kRecordTable, recorder->record_handle);
    const SLresult failure =
        set_up_stream(*recorder, engine, Direction::capture, *sink, {ids, id_count}, required);
    return failure ? failure : hand_out(std::move(recorder), out);
}

constexpr SLEngineTable kEngineTable{create_output_mix, create_player, create_recorder};

}  // namespace
}  // namespace opensles

// Callers have to use these exported pointers, because `get_interface` and `set_up_stream` compare
// addresses.
EXPORT const SLInterfaceID SL_IID_ENGINE = &opensles::kEngine;
EXPORT const SLInterfaceID SL_IID_ANDROIDCONFIGURATION = &opensles::kConfiguration;
EXPORT const SLInterfaceID SL_IID_ANDROIDSIMPLEBUFFERQUEUE = &opensles::kQueue;
EXPORT const SLInterfaceID SL_IID_VOLUME = &opensles::kVolume;
EXPORT const SLInterfaceID SL_IID_PLAY = &opensles::kPlay;
EXPORT const SLInterfaceID SL_IID_RECORD = &opensles::kRecord;

EXPORT SLresult slCreateEngine(SLObjectItf* object, SLuint32 option_count, const SLEngineOption*,
                               SLuint32 id_count, const SLInterfaceID*, const SLboolean*) {
    using namespace opensles;
    if (const auto failure = phone::note("slCreateEngine")) return *failure;
    if (option_count > 0 || id_count > 0) return SL_RESULT_FEATURE_UNSUPPORTED;

    // The engine is the root of the tree: it has no parent, and it can be destroyed only after its
    // mixes and recorders.
    auto engine = std::make_unique<Object>("Engine", nullptr);
    engine->offer(&kEngine, kEngineTable, engine->engine_handle);
    return hand_out(std::move(engine), object);
}
