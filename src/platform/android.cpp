/*
 * Loads each library under the exact name given, and never overrides the host address.
 */
#include "platform/host_address.h"
#include "platform/system_library.h"

namespace platform {

SystemLibrary::SystemLibrary(const char* name) : handle_(dlopen(name, RTLD_LAZY)) {}

const char* host_address_override() {
    return nullptr;
}

}  // namespace platform
