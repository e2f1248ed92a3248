// One sample vault opened warm, alone in its process, for a heap profiler:
// the peak a profiler reports is then the open's, not that of building the
// vault or of another shape measured beside it.
//
//   bench_heap_open --write SHAPE RECORDS DIR   builds the vault into DIR
//   bench_heap_open DIR                         opens it warm, once
//
// Without arguments, as `make bench` runs it, it builds a flip-flop history
// of 10,000 records in a temporary directory and opens it in one process.
//
// The open decodes the file and validates it with every record hash taken
// as verified, as bench_adversarial's warm open does; it prints the time it
// took, the peak heap the allocation probe saw and the file's size.

#include <array>
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "core/validate/pipeline.hpp"
#include "core/vault_file/vault_file.hpp"
#include "support/core/allocation_probe.hpp"
#include "support/core/sample_vaults.hpp"

namespace {

using namespace morvik;

cord::Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return cord::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

int build(std::string_view name, std::size_t records, const std::string& dir) {
  const auto shape = testing::shape_named(name);
  if (!shape) {
    std::fprintf(stderr, "unknown shape %s\n", std::string(name).c_str());
    return 2;
  }
  const auto vault = testing::sample_vault(*shape, records);
  std::error_code made;
  std::filesystem::create_directories(dir, made);
  if (made || !write_file(dir + "/vault", core::validate::encode_vault(vault.store()).value()) ||
      !write_file(dir + "/root", vault.trusted_root().bytes)) {
    std::fprintf(stderr, "cannot write the vault into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}

int open(const std::string& dir) {
  cord::Bytes file = read_file(dir + "/vault");
  const std::size_t file_bytes = file.size();
  if (file.empty()) {
    std::fprintf(stderr, "no vault in %s\n", dir.c_str());
    return 1;
  }
  const core::HashValue root{cord::CompactBytes(read_file(dir + "/root"))};
  // The digests of every record, gathered before the open and outside it.
  std::vector<std::array<std::uint8_t, 32>> digests;
  {
    auto decoded = core::validate::decode_vault_records(file).value();
    if (!decoded.hash_records(testing::kCrypto)) return 1;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      std::array<std::uint8_t, 32> digest{};
      std::copy_n(decoded.hash(i)->bytes.begin(), digest.size(), digest.begin());
      digests.push_back(digest);
    }
  }
  std::sort(digests.begin(), digests.end());
  const core::ratchet::Ratchet ratchet(root);
  const crypto::Crypto crypto;
  const testing::AllocationProbe probe;
  const auto start = std::chrono::steady_clock::now();
  const auto decoded = core::validate::decode_vault_records(std::move(file)).value();
  const auto report =
      core::validate::validate_vault_with_verified(decoded, ratchet, crypto, core::validate::VerifiedDigests(digests));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("issues %zu, %.3f s, peak %zu bytes, file %zu bytes, heap/f %.2f\n", report.value().issues.size(),
              seconds, probe.peak_bytes(), file_bytes,
              static_cast<double>(probe.peak_bytes()) / static_cast<double>(file_bytes));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "--write") return build(args[1], std::stoul(args[2]), args[3]);
  if (args.size() == 1) return open(args[0]);
  if (args.empty()) {
    const auto dir = std::filesystem::temp_directory_path() / ("bench_heap_open." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    int status = build("flip-flop", 10'000, dir.string());
    if (status == 0) status = open(dir.string());
    std::filesystem::remove_all(dir);
    return status;
  }
  std::fprintf(stderr, "usage: bench_heap_open --write SHAPE RECORDS DIR | bench_heap_open DIR\n");
  return 2;
}
