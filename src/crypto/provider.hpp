#pragma once

#include <span>
#include <string_view>

#include "core/crypto_concepts.hpp"
#include "core/hash_value.hpp"
#include "cord/wire.hpp"

namespace morvik::crypto {

// The one CryptoProvider: the domain hash and strict signature checks. It
// holds no state, so copies are interchangeable.
class Crypto {
 public:
  core::HashValue hash(std::string_view domain, cord::ByteView data) const;
  // The same of data held as consecutive pieces.
  core::HashValue hash_of_pieces(std::string_view domain, std::span<const cord::ByteView> data) const;
  bool verify_signature(std::string_view domain, cord::ByteView public_key, cord::ByteView message,
                        cord::ByteView signature) const;
  // The same of a transcript already made (core::signature_transcript).
  bool verify_transcript_signature(cord::ByteView public_key, cord::ByteView transcript,
                                   cord::ByteView signature) const;
};

static_assert(core::CryptoProvider<Crypto>);

}  // namespace morvik::crypto
