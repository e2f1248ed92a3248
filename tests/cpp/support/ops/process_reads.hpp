#pragma once

#include <cstdint>

namespace morvik::testing {

// The bytes this process has read through system calls so far (the kernel's
// count, which includes what the page cache served).
std::uint64_t bytes_read();

}  // namespace morvik::testing
