// A system library loaded at run time, by the name it has on Android.
#pragma once

#include <dlfcn.h>

#include <memory>

namespace platform {

class SystemLibrary {
public:
    constexpr SystemLibrary() = default;

    /// Loads the library, binding lazily. The object is false when it is missing, and `dlerror`
    /// says why.
    explicit SystemLibrary(const char* name);

    explicit operator bool() const { return handle_ != nullptr; }

    /// The function or object of that name; null when it, or the library, is missing.
    template <typename T>
    T* find(const char* symbol) const {
        return handle_ ? reinterpret_cast<T*>(dlsym(handle_.get(), symbol)) : nullptr;
    }

    /// Leaves the library loaded for the life of the process, so that what was found stays valid.
    void keep_loaded() { static_cast<void>(handle_.release()); }

private:
    struct Close {
        void operator()(void* handle) const { dlclose(handle); }
    };
    std::unique_ptr<void, Close> handle_;
};

}  // namespace platform
