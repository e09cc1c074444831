#pragma once

#include <cstdlib>

namespace test {

/// Makes 127.0.0.1 the host's own address, so that no candidate names a real interface. Call it
/// before any thread starts.
inline void stay_on_loopback() {
    setenv("TALVORYN_HOST_ADDRESS", "127.0.0.1", 1);
}

}  // namespace test
