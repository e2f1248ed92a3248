#include "store/verification_cache.hpp"

#include <algorithm>

#include "cord/check.hpp"
#include "core/domain_hash.hpp"
#include "store/bounded_read.hpp"
#include "store/state_dir.hpp"
#include "store/state_file.hpp"

namespace morvik::store {

namespace {

// The hashes of a cache file as a load keeps them: the digests of those of
// a record hash's length, in the order the file lists them.
struct CachedDigests {
  std::vector<std::array<std::uint8_t, 32>> digests;
};

// The signed part of a cache file as a load reads it.
struct SignedMessageV1 {
  core::HashValue root;
  std::uint64_t version = 0;
  CachedDigests hashes;

  static constexpr auto cord_fields() {
    return std::tuple{&SignedMessageV1::root, &SignedMessageV1::version, &SignedMessageV1::hashes};
  }
};

// The file's form as a load reads it: the signed part keeps the bytes it was
// read from.
struct SignedCacheFileV1 {
  cord::WithEncoding<SignedMessageV1> message;
  cord::Bytes signer_public_key;
  cord::Bytes signature;

  static constexpr auto cord_fields() {
    return std::tuple{&SignedCacheFileV1::message, &SignedCacheFileV1::signer_public_key,
                      &SignedCacheFileV1::signature};
  }
};
using SignedCacheFileStore = std::variant<cord::Tagged<verification_cache_store::V1Tag, SignedCacheFileV1>>;

// A cache whose hashes are listed in their canonical order: what a user
// writes, and the form a written file is checked in, with no set built.
using OrderedCacheV1 = cord::Tagged<verification_cache_store::V1Tag, VerificationCache<OrderedHashes>>;
using OrderedCacheStore = std::variant<OrderedCacheV1>;

// At least the size of the signed part's encoding: lengths, counts and the
// version take no more than this beside the hashes' bytes.
std::size_t message_size_bound(const core::HashValue& root, const OrderedHashes& hashes) {
  std::size_t size = 32 + root.bytes.size();
  for (const core::HashValue& hash : hashes.elements) size += 4 + hash.bytes.size();
  return size;
}

std::optional<cord::Bytes> read_cache_file(const WorkspacePaths& paths, const core::HashValue& root,
                                           const core::UserId& user, std::size_t room_before = 0) {
  if (!prepare_state_dir(paths)) return std::nullopt;
  auto bytes =
      read_file_bounded(verification_cache_path(paths, root, user), kMaxVerificationCacheBytes, room_before);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace
}  // namespace morvik::store

namespace morvik::cord {

template <>
struct Codec<store::CachedDigests> {
  static Result<store::CachedDigests> read(CordDeserializer& d) {
    store::CachedDigests read;
    auto take = [&](core::HashValue&& hash) {
      if (hash.bytes.size() != 32) return;
      std::copy(hash.bytes.begin(), hash.bytes.end(), read.digests.emplace_back().begin());
    };
    auto reserve = [&](std::size_t count) { read.digests.reserve(count); };
    if (auto st = read_set_elements<core::HashValue>(d, take, reserve); !st) return fail(std::move(st.error()));
    return read;
  }
};

}  // namespace morvik::cord

namespace morvik::store {

StoreResult<cord::Bytes> verification_cache_message(const VerificationCacheMessageV1& message) {
  auto bytes = cord::serialize(message);
  if (!bytes) return fail(StoreError{StoreError::Cord{std::move(bytes.error())}});
  return std::move(*bytes);
}

StoreResult<cord::Bytes> verification_cache_message(const core::HashValue& root, std::uint64_t version,
                                                    const cord::Set<core::HashValue>& verified_hashes) {
  return verification_cache_message(VerificationCacheMessageV1{root, version, verified_hashes});
}

StoreResult<cord::Bytes> verification_cache_message(const VerificationCacheMessage<OrderedHashes>& message) {
  // Sized once, with room to become the transcript signed: the hashes can
  // fill megabytes.
  cord::Bytes bytes;
  bytes.reserve(message_size_bound(message.root, message.verified_hashes) +
                core::signature_transcript_head_size(core::kVerificationCacheLabel));
  if (auto written = cord::write(cord::CordSerializer(bytes), message); !written) {
    return fail(StoreError{StoreError::Cord{std::move(written.error())}});
  }
  return bytes;
}

std::optional<VerificationCacheV1> decode_verification_cache(cord::ByteView file) {
  const auto encoded = after_magic(kVerificationCacheMagic, file);
  if (!encoded) return std::nullopt;
  auto store = cord::deserialize<VerificationCacheStore>(*encoded);
  if (!store) return std::nullopt;
  return std::move(std::get<0>(*store).value);
}

std::size_t verification_cache_room() {
  return core::signature_transcript_head_size(core::kVerificationCacheLabel);
}

std::optional<SignedVerificationCache> decode_signed_verification_cache(cord::Bytes buffer) {
  const std::size_t room = verification_cache_room();
  if (buffer.size() < room) return std::nullopt;
  const auto encoded = after_magic(kVerificationCacheMagic, cord::ByteView(buffer).subspan(room));
  if (!encoded) return std::nullopt;
  auto store = cord::deserialize<SignedCacheFileStore>(*encoded);
  if (!store) return std::nullopt;
  auto& read = std::get<0>(*store).value;
  SignedMessageV1& message = read.message.value;
  const auto message_offset = static_cast<std::size_t>(read.message.encoding.data() - buffer.data());
  const std::size_t message_size = read.message.encoding.size();
  return SignedVerificationCache{std::move(message.root),
                                 message.version,
                                 std::move(message.hashes.digests),
                                 std::move(read.signer_public_key),
                                 std::move(read.signature),
                                 std::move(buffer),
                                 message_offset,
                                 message_size,
                                 std::nullopt};
}

cord::ByteView SignedVerificationCache::transcript() {
  return core::signature_transcript_in_place(core::kVerificationCacheLabel, buffer, message_offset, message_size);
}

StoreResult<cord::Bytes> encode_verification_cache(VerificationCacheV1 cache) {
  auto bytes =
      encode_with_magic(kVerificationCacheMagic, VerificationCacheStore{verification_cache_store::V1{std::move(cache)}});
  if (!bytes) return fail(StoreError{StoreError::Cord{std::move(bytes.error())}});
  return std::move(*bytes);
}

std::optional<VerificationCacheV1> read_verification_cache(const WorkspacePaths& paths, const core::HashValue& root,
                                                           const core::UserId& user) {
  auto bytes = read_cache_file(paths, root, user);
  if (!bytes) return std::nullopt;
  return decode_verification_cache(*bytes);
}

std::optional<SignedVerificationCache> read_signed_verification_cache(const WorkspacePaths& paths,
                                                                      const core::HashValue& root,
                                                                      const core::UserId& user) {
  auto bytes = read_cache_file(paths, root, user, verification_cache_room());
  if (!bytes) return std::nullopt;
  auto cache = decode_signed_verification_cache(std::move(*bytes));
  if (cache) cache->stamp = file_stamp(verification_cache_path(paths, root, user));
  return cache;
}

namespace {

// Writes a cache file's bytes unless the file holds them already, then
// reads them back and decodes them.
StoreResult<void> write_cache_file(const WorkspacePaths& paths, const Path& path, const cord::Bytes& bytes) {
  if (bytes.size() > kMaxVerificationCacheBytes) {
    return fail(invalid_data_at(path, "verification cache is " + std::to_string(bytes.size()) +
                                          " bytes, above the supported maximum of " +
                                          std::to_string(kMaxVerificationCacheBytes)));
  }
  // Signatures are deterministic: a load that took its hashes from this
  // very cache makes the same file again, which is then left as it is.
  if (auto same = file_holds(path, bytes); same && *same) return {};
  auto written = write_state_file_verified(
      paths, path, bytes, kMaxVerificationCacheBytes,
      invalid_data_at(path, "verification cache bytes differed immediately after atomic write"),
      WriterLock::NotHeld);
  if (!written) return fail(std::move(written.error()));
  // The file holds exactly these bytes, which begin with the magic. Checked
  // in place: the hashes, megabytes of them, are not built again.
  auto checked = cord::check_whole<OrderedCacheStore>(*after_magic(kVerificationCacheMagic, bytes));
  if (!checked) return fail(StoreError{StoreError::Cord{std::move(checked.error())}});
  return {};
}

}  // namespace

StoreResult<void> write_verification_cache_atomic(const WorkspacePaths& paths, const core::UserId& user,
                                                  VerificationCacheV1 cache) {
  const Path path = verification_cache_path(paths, cache.root, user);
  auto bytes = encode_verification_cache(std::move(cache));
  if (!bytes) return fail(std::move(bytes.error()));
  return write_cache_file(paths, path, *bytes);
}

StoreResult<void> write_verification_cache_atomic(const WorkspacePaths& paths, const core::UserId& user,
                                                  VerificationCache<OrderedHashes> cache) {
  const Path path = verification_cache_path(paths, cache.root, user);
  const std::size_t size = message_size_bound(cache.root, cache.verified_hashes) + 8 +
                           cache.signer_public_key.size() + cache.signature.size();
  auto bytes = encode_with_magic(kVerificationCacheMagic, OrderedCacheStore{OrderedCacheV1{std::move(cache)}}, size);
  if (!bytes) return fail(StoreError{StoreError::Cord{std::move(bytes.error())}});
  return write_cache_file(paths, path, *bytes);
}

}  // namespace morvik::store
