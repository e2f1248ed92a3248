/*
 * Computes SHA-256 over a list of byte pieces with libcrypto's SHA-256, fetched once per process,
 * and falls back to libsodium when the fetch, the context or any libcrypto step fails. One-shot
 * digests reuse a libcrypto context per thread. A stream picks its engine once, at construction,
 * so a libcrypto failure part way ends in an empty result rather than a switch. `sha256_by` forces
 * one engine.
 */
#include "core/sha256.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <memory>

namespace morvik::core {
namespace {

// Fetched once: an implicit fetch on every initialisation costs more than
// hashing a short input.
const EVP_MD* libcrypto_sha256() {
  // A static local is initialised once, even with threads racing. A null result, where no provider
  // offers SHA256, is cached too, so every later call goes to libsodium.
  static const EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

std::optional<Sha256Digest> libcrypto_digest(std::span<const cord::ByteView> pieces) {
  const EVP_MD* md = libcrypto_sha256();
  if (md == nullptr) return std::nullopt;
  // One context per thread, initialised afresh for every digest: allocating
  // one per call shows on the short inputs that most hashes have.
  thread_local Context context;
  if (!context) context.reset(EVP_MD_CTX_new());
  if (!context) return std::nullopt;
  // Initialising afresh resets the reused context, so nothing of the last digest carries over.
  // Once `ok` is false, the loop feeds no further pieces.
  bool ok = EVP_DigestInit_ex2(context.get(), md, nullptr) == 1;
  for (const cord::ByteView piece : pieces) {
    if (!ok) break;
    if (!piece.empty()) ok = EVP_DigestUpdate(context.get(), piece.data(), piece.size()) == 1;
  }
  Sha256Digest digest{};
  unsigned int length = 0;
  // The length check refuses any digest that is not exactly 32 bytes.
  ok = ok && EVP_DigestFinal_ex(context.get(), digest.data(), &length) == 1 && length == digest.size();
  if (!ok) {
    // A context in an unknown state is not reused.
    context.reset();
    return std::nullopt;
  }
  return digest;
}

Sha256Digest libsodium_digest(std::span<const cord::ByteView> pieces) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  for (const cord::ByteView piece : pieces) {
    if (!piece.empty()) crypto_hash_sha256_update(&state, piece.data(), piece.size());
  }
  Sha256Digest digest{};
  crypto_hash_sha256_final(&state, digest.data());
  return digest;
}

}  // namespace

Sha256Digest sha256(std::span<const cord::ByteView> pieces) {
  // The pieces are still at hand, so on a libcrypto failure libsodium simply hashes them all
  // again, and the caller always gets a digest.
  if (auto digest = libcrypto_digest(pieces)) return *digest;
  return libsodium_digest(pieces);
}

struct Sha256Stream::State {
  // Null when libsodium serves.
  Context libcrypto;
  crypto_hash_sha256_state libsodium;
  bool failed = false;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  if (const EVP_MD* md = libcrypto_sha256()) {
    state_->libcrypto.reset(EVP_MD_CTX_new());
    if (state_->libcrypto && EVP_DigestInit_ex2(state_->libcrypto.get(), md, nullptr) != 1) state_->libcrypto.reset();
  }
  // The libsodium state is set up only when libcrypto did not start. `update` and `finish` choose
  // their path by whether `libcrypto` is null.
  if (!state_->libcrypto) crypto_hash_sha256_init(&state_->libsodium);
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(cord::ByteView piece) {
  // After a libcrypto error, `failed` makes every later piece a no-op. The libsodium path never
  // sets it.
  if (piece.empty() || state_->failed) return;
  if (!state_->libcrypto) {
    crypto_hash_sha256_update(&state_->libsodium, piece.data(), piece.size());
  } else if (EVP_DigestUpdate(state_->libcrypto.get(), piece.data(), piece.size()) != 1) {
    state_->failed = true;
  }
}

std::optional<Sha256Digest> Sha256Stream::finish() {
  Sha256Digest digest{};
  // The libsodium path has no failure to report, so it always yields a digest.
  if (!state_->libcrypto) {
    crypto_hash_sha256_final(&state_->libsodium, digest.data());
    return digest;
  }
  unsigned int length = 0;
  if (state_->failed || EVP_DigestFinal_ex(state_->libcrypto.get(), digest.data(), &length) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

Sha256Engine sha256_engine() {
  return libcrypto_sha256() != nullptr ? Sha256Engine::Libcrypto : Sha256Engine::Libsodium;
}

std::optional<Sha256Digest> sha256_by(Sha256Engine engine, std::span<const cord::ByteView> pieces) {
  if (engine == Sha256Engine::Libcrypto) return libcrypto_digest(pieces);
  return libsodium_digest(pieces);
}

}  // namespace morvik::core
