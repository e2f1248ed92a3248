// The verification cache file: whatever reads as a cache writes back as the
// same bytes, and a load's reading accepts exactly the same files, with the
// same fields, digests of the same hashes and the transcript of the same
// message. Its signature is the session's to check, not the reader's.

#include <algorithm>
#include <array>
#include <vector>

#include "check.hpp"
#include "core/domain_hash.hpp"
#include "store/verification_cache.hpp"

using namespace morvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzz::input(data, size);
  auto cache = store::decode_verification_cache(bytes);
  cord::Bytes buffer(store::verification_cache_room(), 0);
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  auto loaded = store::decode_signed_verification_cache(std::move(buffer));
  fuzz::check(loaded.has_value() == cache.has_value(), "a load reads a cache exactly when the plain read does");
  if (!cache) return 0;
  auto encoded = store::encode_verification_cache(*cache);
  fuzz::check(encoded && std::ranges::equal(*encoded, bytes), "a decoded cache encodes to the bytes it came from");
  auto message = store::verification_cache_message(cache->root, cache->version, cache->verified_hashes);
  fuzz::check(message.has_value(), "a decoded cache has a signed message");
  std::vector<std::array<std::uint8_t, 32>> digests;
  for (const core::HashValue& hash : cache->verified_hashes) {
    if (hash.bytes.size() == 32) std::ranges::copy(hash.bytes, digests.emplace_back().begin());
  }
  fuzz::check(loaded->root == cache->root && loaded->version == cache->version && loaded->digests == digests &&
                  loaded->signer_public_key == cache->signer_public_key && loaded->signature == cache->signature,
              "a load reads the fields the plain read does");
  fuzz::check(std::ranges::equal(loaded->transcript(),
                                 core::signature_transcript(core::kVerificationCacheLabel, *message)),
              "a load's transcript is that of the cache's signed message");
  return 0;
}
