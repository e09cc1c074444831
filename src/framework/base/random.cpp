/*
 * Draws bytes from the `getrandom` system call, and from `/dev/urandom` when that fails. Both
 * sources go through `fill`, which repeats short and interrupted reads. `pj_rand` aborts the
 * process when neither delivers, so its callers have no error to handle.
 */
#include "framework/base/random.h"

#include <fcntl.h>
#include <sys/syscall.h>

#include <array>
#include <cstdlib>

#include "framework/base/bytes.h"
#include "framework/base/descriptor.h"
#include "framework/base/log.h"

namespace {

pj_status_t fill(std::span<uint8_t> buffer, auto read_some) {
    while (!buffer.empty()) {
        const ssize_t count = read_some(buffer.data(), buffer.size());
        if (count > 0) {
            buffer = buffer.subspan(count);
        } else if (count == 0 || errno != EINTR) {
            // A count of 0 sets no `errno`, so it needs a status of its own.
            return count == 0 ? PJ_EUNKNOWN : pj_get_os_error();
        }
    }
    return PJ_SUCCESS;
}

}  // namespace

pj_status_t pj_random_bytes(std::span<uint8_t> buffer) {
    const auto from_kernel = [](void* out, size_t size) {
        return syscall(SYS_getrandom, out, size, 0);
    };
    if (fill(buffer, from_kernel) == PJ_SUCCESS) return PJ_SUCCESS;

    // Phones with a kernel older than 3.17 have only the device.
    const Descriptor device(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!device) return pj_get_os_error();
    // Starts again at the front of the buffer, whatever the first source had filled.
    return fill(buffer, [&](void* out, size_t size) { return read(device.get(), out, size); });
}

int32_t pj_rand() {
    std::array<uint8_t, 4> bytes{};
    if (const pj_status_t status = pj_random_bytes(bytes)) {
        // Two streams with one key and a guessable, equal SSRC would give their audio away.
        pj_perror(0, "random", status, "No secure random source");
        std::abort();
    }
    // The shift keeps the result from being negative: 0xFFFFFFFF becomes 2147483647.
    return static_cast<int32_t>(ByteReader(bytes).u32() >> 1);
}

void pj_create_random_string(std::span<char> text) {
    for (char& digit : text) digit = "0123456789abcdef"[pj_rand() % 16];
}
