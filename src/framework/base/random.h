// Random numbers. All come from the kernel's secure source, so there is nothing to seed, and
// SSRCs and transaction ids are as hard to guess as keys. Any thread may draw.
#pragma once

#include <cstdint>
#include <span>

#include "framework/base/status.h"

/// Fills the buffer, or says why not. Keys come from here.
[[nodiscard]] pj_status_t pj_random_bytes(std::span<uint8_t> buffer);

/// A number of 31 bits.
int32_t pj_rand();

/// Fills the buffer with lower-case hexadecimal digits, unterminated.
void pj_create_random_string(std::span<char> text);
