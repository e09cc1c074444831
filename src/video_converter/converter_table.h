// The converters that Java holds by handle.
//
// Java's handle is an int, too short for an address. It is a number that is looked up here, and
// not given out again until all others have been: a stale one finds nothing.
//
// An app may reach one converter from several threads, a camera's and the UI's, say. Calls on one
// converter take turns at its own lock, while different converters work in parallel. A call keeps
// the converter that it holds alive: a release waits for the call before it, and the calls after
// it find the converter gone.
//
// The table's lock is never held while a converter works, since a fault that the crash guard
// recovers would leave it held. A converter's lock is held by a `ConverterTurn`, which a native
// method keeps in its own frame, outside the guard, so that even such a fault lets it go.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "video_converter/converter.h"

class ConverterTable {
public:
    /// A handle of a new converter, never 0.
    int32_t add();

private:
    friend class ConverterTurn;

    struct Entry {
        std::mutex lock;
        VideoFrameConverter converter;  ///< guarded by `lock`
        bool released = false;          ///< guarded by `lock`
    };

    std::shared_ptr<Entry> find(int32_t handle);
    std::shared_ptr<Entry> remove(int32_t handle);

    std::mutex lock_;
    std::map<int32_t, std::shared_ptr<Entry>> entries_;  ///< guarded by `lock_`
    int32_t last_handle_ = 0;                            ///< guarded by `lock_`
};

/// One call's hold on one converter. The converter is the call's until this is destroyed.
class ConverterTurn {
public:
    /// Waits for the other calls on the converter. Throws a `ConverterError` of the kind
    /// `kBadState` when no converter has the handle, or it was released meanwhile.
    VideoFrameConverter& take(ConverterTable& table, int32_t handle);

    /// Takes the handle out of the table, waits for the call that holds the converter and frees
    /// the converter's buffers. The handle 0 is ignored; an unknown one throws as `take` does.
    void release(ConverterTable& table, int32_t handle);

private:
    // The lock goes first, then the converter.
    std::shared_ptr<ConverterTable::Entry> entry_;
    std::unique_lock<std::mutex> lock_;
};
