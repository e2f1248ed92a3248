/*
 * Encodes, decodes, validates, reads and writes the commit journal. Decoding checks the size
 * limit, then the magic, then the Cord store, then the field shapes. Writing first encodes a
 * skeleton in which each after-image is only its length. The skeleton is split so the
 * after-images' own pieces can be spliced in, and the result is written through
 * write_state_file_verified. The skeleton is then decoded and its fields are checked against the
 * transaction. BasicTransactionStore is the declared TransactionStore generalised over the image
 * kind.
 */
#include "store/transaction.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <vector>

#include "store/bounded_read.hpp"
#include "store/file_descriptor.hpp"
#include "store/state_dir.hpp"
#include "store/state_file.hpp"

namespace morvik::store::transaction {

namespace {

// The journal's store, its after-images of the kind `Image`.
template <class Image>
using BasicTransactionStore = std::variant<cord::Tagged<transaction_store::V1Tag, BasicTransactionV1<Image>>>;
// Fails to compile if the header's TransactionStore stops matching this template for AfterImage,
// so the store decoded here stays the one declared.
static_assert(std::is_same_v<BasicTransactionStore<AfterImage>, TransactionStore>);

// Encoding failures name the bare file name, not the journal's full path.
const Path kEncodingPath("transaction.cord");

// Example: a size of 600000000 gives "transaction is 600000000 bytes, above the supported maximum
// of 537919488".
std::string oversize_text(std::uint64_t size) {
  return "transaction is " + std::to_string(size) + " bytes, above the supported maximum of " +
         std::to_string(kMaxTransactionBytes);
}

StoreResult<void> within_limit(const Path& path, std::uint64_t size) {
  // A size exactly equal to kMaxTransactionBytes passes.
  if (size > kMaxTransactionBytes) return fail(invalid(path, oversize_text(size)));
  return {};
}

bool is_short_hash(const FilePreconditionV1& precondition) {
  const auto* hash = std::get_if<file_precondition::Hash>(&precondition);
  // Only a Hash precondition whose bytes are not 32 long counts as short; Absent never does.
  return hash != nullptr && hash->value.bytes.size() != 32;
}

}  // namespace

StoreError invalid(const Path& path, std::string text) {
  return StoreError{StoreError::InvalidTransaction{path, std::move(text)}};
}

Path transaction_path(const WorkspacePaths& paths, const core::HashValue& root) {
  return root_state_dir(paths, root).join("transaction.cord");
}

// Checks sizes only, never content, and reports the first check that fails.
template <class Image>
StoreResult<void> validate_shape(const Path& path, const BasicTransactionV1<Image>& transaction) {
  if (transaction.transaction_id.size() != kTransactionIdBytes) {
    return fail(invalid(path, "transaction ID must be exactly 32 bytes"));
  }
  if (transaction.operation.empty() || transaction.operation.size() > kMaxOperationBytes) {
    return fail(invalid(path, "transaction operation label is empty or too long"));
  }
  if (is_short_hash(transaction.vault_before) || is_short_hash(transaction.ratchet_before)) {
    return fail(invalid(path, "transaction file hash must be 32 bytes"));
  }
  if (transaction.next_vault_bytes.size() > kMaxAfterImageBytes) {
    return fail(invalid(path, "transaction vault after-image is too large"));
  }
  if (transaction.next_ratchet_bytes.size() > kMaxAfterImageBytes) {
    return fail(invalid(path, "transaction ratchet after-image is too large"));
  }
  // Each UTF-16LE unit is two bytes, so an odd length cannot be a whole path; Unix path bytes are
  // not checked here.
  if (const auto* windows = std::get_if<NativePathV1::WindowsUtf16Le>(&transaction.vault_path.value);
      windows != nullptr && windows->value.size() % 2 != 0) {
    return fail(invalid(path, "transaction Windows path has odd byte length"));
  }
  return {};
}

// These two instantiations are the ones other files link against. decode_as uses the
// AfterImageLength case inside this file, where the template is visible.
template StoreResult<void> validate_shape(const Path&, const TransactionV1&);
template StoreResult<void> validate_shape(const Path&, const TransactionViewV1&);

namespace {

// A journal's bytes, its after-images read as `Image`.
template <class Image>
StoreResult<BasicTransactionV1<Image>> decode_as(const Path& path, cord::ByteView bytes) {
  // The size is checked before anything is parsed, so an oversized buffer is rejected without
  // decoding.
  if (auto limited = within_limit(path, bytes.size()); !limited) return fail(std::move(limited.error()));
  const auto encoded = after_magic(kTransactionMagic, bytes);
  if (!encoded) return fail(invalid(path, "missing morvik transaction magic"));
  // The store has a single alternative, so after a successful read std::get<0> below cannot throw.
  auto store = cord::deserialize<BasicTransactionStore<Image>>(*encoded);
  if (!store) return fail(invalid(path, "transaction Cord payload is invalid: " + store.error().message()));
  BasicTransactionV1<Image> transaction = std::move(std::get<0>(*store).value);
  if (auto shaped = validate_shape(path, transaction); !shaped) return fail(std::move(shaped.error()));
  return transaction;
}

// The fields of `transaction`, its after-images given anew.
template <class Image, class From>
BasicTransactionV1<Image> with_images(const BasicTransactionV1<From>& transaction, Image vault, Image ratchet) {
  // Aggregate initialization follows member order, so a field added to BasicTransactionV1 must be
  // added here in the same place.
  return BasicTransactionV1<Image>{transaction.transaction_id, transaction.trusted_root,   transaction.vault_path,
                                   transaction.operation,      transaction.vault_before,   transaction.ratchet_before,
                                   std::move(vault),           std::move(ratchet)};
}

// The magic, then the store holding `transaction`.
template <class Image>
StoreResult<cord::Bytes> encode_store(BasicTransactionV1<Image> transaction, std::size_t expected_size) {
  using V1 = std::variant_alternative_t<0, BasicTransactionStore<Image>>;
  auto bytes =
      encode_with_magic(kTransactionMagic, BasicTransactionStore<Image>{V1{std::move(transaction)}}, expected_size);
  // Encoding failures become StoreError::Cord, while decoding failures become InvalidTransaction.
  if (!bytes) return fail(StoreError{StoreError::Cord{std::move(bytes.error())}});
  return std::move(*bytes);
}

// The journal file's bytes but those of its after-images: its skeleton,
// from which the file is written with the after-images in their places.
template <class Image>
StoreResult<cord::Bytes> encode_skeleton(const BasicTransactionV1<Image>& transaction) {
  // Shape is checked on the full transaction, so both after-image sizes are within
  // kMaxAfterImageBytes before the skeleton records them as lengths.
  if (auto shaped = validate_shape(kEncodingPath, transaction); !shaped) return fail(std::move(shaped.error()));
  // Each after-image is encoded as its count alone, the same count AfterImageView writes before
  // its bytes. So the skeleton with the images spliced in is byte for byte what encode_transaction
  // gives.
  auto skeleton = encode_store(with_images(transaction, AfterImageLength{transaction.next_vault_bytes.size()},
                                           AfterImageLength{transaction.next_ratchet_bytes.size()}),
                               0);
  if (!skeleton) return fail(std::move(skeleton.error()));
  // The limit applies to the whole file: the skeleton, which already holds both counts, plus both
  // images' bytes.
  const std::uint64_t size =
      skeleton->size() + transaction.next_vault_bytes.size() + transaction.next_ratchet_bytes.size();
  if (auto limited = within_limit(kEncodingPath, size); !limited) return fail(std::move(limited.error()));
  return std::move(*skeleton);
}

// The pieces of the journal file in order: the skeleton up to the vault
// after-image, that image, the ratchet after-image's length (the last bytes
// of the skeleton, as that image is the file's last field) and that image.
template <class Image>
std::vector<cord::ByteView> journal_pieces(cord::ByteView skeleton, const BasicTransactionV1<Image>& transaction) {
  constexpr std::size_t kLengthBytes = cord::byte_count(cord::Width::U32);
  // The skeleton's last byte_count(U32) bytes are taken as the ratchet image's count, so the first
  // piece ends with the vault image's count.
  const std::size_t split = skeleton.size() - kLengthBytes;
  std::vector<cord::ByteView> pieces{skeleton.first(split)};
  const auto append = [&](const Pieces& image) {
    // Each view of the image's pieces is appended as it is, so no image byte is copied.
    pieces.insert(pieces.end(), image.views().begin(), image.views().end());
  };
  append(transaction.next_vault_bytes.bytes);
  pieces.push_back(skeleton.subspan(split));
  append(transaction.next_ratchet_bytes.bytes);
  return pieces;
}

// Whether a journal read back holds `transaction`'s value, field by field,
// its after-images by their lengths: their bytes were compared in the file.
template <class Image>
bool same_value(const BasicTransactionV1<AfterImageLength>& read, const BasicTransactionV1<Image>& transaction) {
  // Image bytes are not compared here; write_state_file_verified already compared the file with
  // the pieces.
  return read.transaction_id == transaction.transaction_id && read.trusted_root == transaction.trusted_root &&
         read.vault_path == transaction.vault_path && read.operation == transaction.operation &&
         read.vault_before == transaction.vault_before && read.ratchet_before == transaction.ratchet_before &&
         read.next_vault_bytes.size() == transaction.next_vault_bytes.size() &&
         read.next_ratchet_bytes.size() == transaction.next_ratchet_bytes.size();
}

}  // namespace

StoreResult<TransactionV1> decode_transaction(const Path& path, cord::ByteView bytes) {
  return decode_as<AfterImage>(path, bytes);
}

// Produces one contiguous buffer. The 512 added to the image sizes only sizes the reservation, so
// a larger skeleton still encodes.
StoreResult<cord::Bytes> encode_transaction(const TransactionV1& transaction) {
  if (auto shaped = validate_shape(kEncodingPath, transaction); !shaped) return fail(std::move(shaped.error()));
  // Encoded from views of the after-images: the store would hold a copy.
  auto bytes = encode_store(with_images(transaction, AfterImageView{transaction.next_vault_bytes.bytes},
                                        AfterImageView{transaction.next_ratchet_bytes.bytes}),
                            transaction.next_vault_bytes.size() + transaction.next_ratchet_bytes.size() + 512);
  if (!bytes) return fail(std::move(bytes.error()));
  // Checked after encoding because only then is the full size, counts included, known.
  if (auto limited = within_limit(kEncodingPath, bytes->size()); !limited) return fail(std::move(limited.error()));
  return std::move(*bytes);
}

StoreResult<std::optional<TransactionV1>> read_transaction(const WorkspacePaths& paths, const core::HashValue& root) {
  // The state directory is prepared even for a read, so its errors are returned before the file is
  // looked for.
  if (auto prepared = prepare_state_dir(paths); !prepared) return fail(std::move(prepared.error()));
  const Path path = transaction_path(paths, root);
  auto bytes = read_file_bounded(path, kMaxTransactionBytes);
  if (!bytes) {
    // A missing file is the normal no-journal case and yields an empty optional, not an error.
    if (bytes.error().kind == IoErrorKind::NotFound) return std::optional<TransactionV1>();
    return fail(io_error_at(path, std::move(bytes.error())));
  }
  auto transaction = decode_transaction(path, *bytes);
  if (!transaction) return fail(std::move(transaction.error()));
  // The root recorded inside must equal the one the journal's directory was derived from.
  if (transaction->trusted_root != root) {
    return fail(invalid(path, "transaction trusted root does not match its state directory"));
  }
  return std::optional<TransactionV1>(std::move(*transaction));
}

template <class Image>
StoreResult<void> write_transaction_atomic(const WorkspacePaths& paths, const BasicTransactionV1<Image>& transaction,
                                           const WrittenBytes* vault_image_written) {
  // The location comes from the transaction's own root, so read_transaction with that root finds
  // this file.
  const Path path = transaction_path(paths, transaction.trusted_root);
  auto skeleton = encode_skeleton(transaction);
  if (!skeleton) return fail(std::move(skeleton.error()));
  const auto pieces = journal_pieces(*skeleton, transaction);
  // The vault after-image follows the first piece.
  const std::uint64_t image_from = pieces.front().size();
  // image_from and image_to bound the vault image within the whole file. Example: a 100-byte first
  // piece and a 50-byte image give [100, 150).
  const std::uint64_t image_to = image_from + transaction.next_vault_bytes.size();
  std::uint64_t at = 0;
  // Called for each written part in file order. It intersects the part with that range and passes
  // on only the overlap. Example: at 90 with a 20-byte part gives begin 100 and end 110, the slice
  // at offset 10 of length 10. at must advance for every part, even ones outside the range.
  const WrittenBytes image_part = [&](cord::ByteView part) {
    const std::uint64_t begin = std::max(at, image_from);
    const std::uint64_t end = std::min(at + part.size(), image_to);
    if (begin < end) (*vault_image_written)(part.subspan(begin - at, end - begin));
    at += part.size();
  };
  // image_part is passed only when vault_image_written is set, so the lambda never dereferences a
  // null callback.
  if (auto written = write_state_file_verified(
          paths, path, Pieces(pieces), kMaxTransactionBytes,
          invalid(path, "transaction bytes differed immediately after atomic write"), WriterLock::Held, nullptr,
          vault_image_written != nullptr ? &image_part : nullptr);
      !written) {
    return fail(std::move(written.error()));
  }
  // The file holds the skeleton with the after-images in their places, so
  // decoding the skeleton decodes the file but for the after-images' bytes,
  // which are the transaction's own.
  auto decoded = decode_as<AfterImageLength>(path, *skeleton);
  if (!decoded) return fail(std::move(decoded.error()));
  // Catches an encoding whose fields or image lengths do not decode back to the transaction's.
  if (!same_value(*decoded, transaction)) {
    return fail(invalid(path, "transaction value differed immediately after atomic write"));
  }
  return {};
}

// Instantiations for full and borrowed after-images, the two kinds callers in other files can use.
template StoreResult<void> write_transaction_atomic(const WorkspacePaths&, const TransactionV1&,
                                                    const WrittenBytes*);
template StoreResult<void> write_transaction_atomic(const WorkspacePaths&, const TransactionViewV1&,
                                                    const WrittenBytes*);

StoreResult<NativePathV1> NativePathV1::canonical(const Path& path) {
  auto c_path = system_path(path);
  if (!c_path) return fail(io_error_at(path, std::move(c_path.error())));
  // realpath with a null buffer returns malloc'd memory, which the unique_ptr frees with
  // std::free.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(*c_path, nullptr), &std::free);
  // realpath fails when the file or any component of its path is missing; its errno is reported
  // against path.
  if (!resolved) return fail(io_error_at(path, IoError::from_errno(errno)));
  const std::string_view bytes(resolved.get());
  // The result is always the Unix alternative.
  return NativePathV1{Unix{cord::Bytes(bytes.begin(), bytes.end())}};
}

StoreResult<bool> NativePathV1::matches_canonical(const NativePathV1& native, const Path& path) {
  auto canonical_path = canonical(path);
  if (!canonical_path) return fail(std::move(canonical_path.error()));
  // Equality compares the variant alternative and then its bytes, so a Windows path never matches.
  return native == *canonical_path;
}

std::optional<Path> NativePathV1::to_path_buf(const NativePathV1& native) {
  const auto* unix_path = std::get_if<Unix>(&native.value);
  if (unix_path == nullptr) return std::nullopt;
  // The bytes become the path string unchanged, with no encoding check.
  return Path(std::string(unix_path->value.begin(), unix_path->value.end()));
}

}  // namespace morvik::store::transaction
