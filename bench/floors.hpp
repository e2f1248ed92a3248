#pragma once

// What the benchmarks hold a measure against: work that no implementation
// of the same job can skip, timed by the libraries themselves.

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cord/bytes.hpp"
#include "core/sha256.hpp"

namespace morvik::bench {

// Seconds per Ed25519 verification by libsodium itself: distinct keys and
// signatures over messages as long as a record, each checked once, as a
// validation meets them.
inline double seconds_per_verify(std::size_t message_length) {
  constexpr int kSignatures = 2000;
  struct Signed {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sig[crypto_sign_BYTES];
    std::vector<unsigned char> message;
  };
  std::vector<Signed> samples(kSignatures);
  for (int i = 0; i < kSignatures; ++i) {
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    auto& sample = samples[static_cast<std::size_t>(i)];
    sample.message.assign(message_length, static_cast<unsigned char>(i));
    crypto_sign_keypair(sample.pk, sk);
    crypto_sign_detached(sample.sig, nullptr, sample.message.data(), sample.message.size(), sk);
  }
  int good = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& sample : samples) {
    good += crypto_sign_verify_detached(sample.sig, sample.message.data(), sample.message.size(), sample.pk) == 0;
  }
  const double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kSignatures;
  if (good != kSignatures) std::fprintf(stderr, "verification failed\n");
  return each;
}

// The least a warm open of the file at `path` does: one read() of it into
// `buffer`, one SHA-256 pass over it, one copy of it into `copy`. Both
// buffers are as long as the file and already touched, so that no page
// fault is timed.
inline void physical_floor(const std::string& path, cord::Bytes& buffer, cord::Bytes& copy) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::size_t read = 0;
  while (read < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + read, buffer.size() - read);
    if (got <= 0) break;
    read += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (read != buffer.size()) std::fprintf(stderr, "short read\n");
  const cord::ByteView whole[] = {buffer};
  const core::Sha256Digest digest = core::sha256(whole);
  std::memcpy(copy.data(), buffer.data(), buffer.size());
  if (digest[0] == copy[0] && copy.empty()) std::fprintf(stderr, "unreachable\n");
}

}  // namespace morvik::bench
