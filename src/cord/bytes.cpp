#include "cord/bytes.hpp"

#include <string.h>
#include <sys/mman.h>

#include <cstdint>

namespace morvik::cord {
namespace {

thread_local int sensitive_depth = 0;

// Only buffers the allocator always maps on their own, and unmaps when they
// are freed: huge pages in its shared heap would outlive the buffer.
constexpr std::size_t kHugePageBufferBytes = std::size_t{32} << 20;
constexpr std::uintptr_t kHugePageBytes = std::uintptr_t{2} << 20;

// The whole huge pages within the buffer; advice the system does not take
// changes nothing.
void advise_huge_pages(std::uint8_t* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  if (size < kHugePageBufferBytes) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::uintptr_t end = (start + size) & ~(kHugePageBytes - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace

namespace detail {

bool wiping_freed_bytes() noexcept { return sensitive_depth > 0; }

void wipe_bytes(void* data, std::size_t size) noexcept { ::explicit_bzero(data, size); }

}  // namespace detail

Bytes uninitialized_bytes(std::size_t size) {
  Bytes bytes(detail::UninitializedRun(0), detail::UninitializedRun(size));
  advise_huge_pages(bytes.data(), bytes.size());
  return bytes;
}

SensitiveEncoding::SensitiveEncoding() noexcept { ++sensitive_depth; }
SensitiveEncoding::~SensitiveEncoding() { --sensitive_depth; }

}  // namespace morvik::cord
