/*
 * Implements Crypto by passing hashing to core's domain hash and signatures to strict Ed25519
 * verification, where verify_signature builds the transcript from domain and message and then goes
 * through verify_transcript_signature.
 */
#include "crypto/provider.hpp"

#include "core/domain_hash.hpp"
#include "crypto/ed25519.hpp"

namespace morvik::crypto {

core::HashValue Crypto::hash(std::string_view domain, cord::ByteView data) const {
  return core::domain_hash(domain, data);
}

core::HashValue Crypto::hash_of_pieces(std::string_view domain, std::span<const cord::ByteView> data) const {
  return core::domain_hash_of_pieces(domain, data);
}

bool Crypto::verify_signature(std::string_view domain, cord::ByteView public_key, cord::ByteView message,
                              cord::ByteView signature) const {
  // Lengths first, so that no transcript is built for a record that cannot verify.
  if (public_key.size() != kEd25519PublicKeyLength || signature.size() != kEd25519SignatureLength) return false;
  return verify_transcript_signature(public_key, core::signature_transcript(domain, message), signature);
}

// Callers that already hold a transcript come here directly, and checks made through
// verify_signature end here too, so both paths share the one strict verifier.
bool Crypto::verify_transcript_signature(cord::ByteView public_key, cord::ByteView transcript,
                                         cord::ByteView signature) const {
  return ed25519_verify_strict(public_key, transcript, signature);
}

}  // namespace morvik::crypto
