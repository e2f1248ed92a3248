/*
 * Scans /proc/self/io for the rchar entry and returns its value, or 0 when the file or the entry
 * is missing.
 */
#include "support/ops/process_reads.hpp"

#include <fstream>
#include <string>

namespace morvik::testing {

std::uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

}  // namespace morvik::testing
