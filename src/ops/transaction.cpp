#include "ops/transaction.hpp"

#include <algorithm>
#include <deque>
#include <type_traits>
#include <utility>

#include "core/domain_hash.hpp"
#include "core/vault_file/vault_file.hpp"
#include "crypto/content.hpp"
#include "ops/join_commit.hpp"
#include "ops/trust.hpp"
#include "store/atomic_write.hpp"
#include "store/bounded_read.hpp"
#include "store/ratchet_file.hpp"
#include "store/vault_file.hpp"

namespace morvik::ops {

namespace {

namespace tx = store::transaction;

core::HashValue file_hash(const crypto::Crypto& crypto, store::Pieces bytes) {
  return crypto.hash_of_pieces(core::kTransactionFileLabel, bytes.views());
}

// A ratchet after-image, always made or read in one buffer.
cord::ByteView one_piece(const tx::AfterImage& image) { return image.bytes; }
cord::ByteView one_piece(const tx::AfterImageView& image) { return image.bytes.views().front(); }

// Whether the file at `path` holds exactly `expected`, compared as it is
// read: a file as large as the vault is not read into memory beside bytes
// it may equal. An absent file holds nothing; other failures are those of
// read_current_file.
OpsResult<bool> current_file_holds(const store::Path& path, store::Pieces expected) {
  auto holds = store::file_holds(path, expected, kMaxCurrentFileBytes);
  if (holds) return *holds;
  if (holds.error().kind == store::IoErrorKind::NotFound) return false;
  return fail(store::io_error_at(path, std::move(holds.error())));
}

// As current_file_holds, but a file that shows `stamp`, which it showed when
// it was found holding `expected` under the locks still held, is only looked
// at.
OpsResult<bool> current_file_still_holds(const store::Path& path, store::Pieces expected,
                                         const store::FileStamp* stamp) {
  if (stamp != nullptr && store::file_stamp(path) == *stamp) return true;
  return current_file_holds(path, expected);
}

// Whether two lists of pieces hold the same bytes.
bool same_bytes(store::Pieces left, store::Pieces right) {
  if (left.size() != right.size()) return false;
  const auto a = left.views();
  const auto b = right.views();
  std::size_t i = 0, j = 0, at_a = 0, at_b = 0;
  while (i < a.size() && j < b.size()) {
    const std::size_t count = std::min(a[i].size() - at_a, b[j].size() - at_b);
    if (!std::equal(a[i].begin() + at_a, a[i].begin() + at_a + count, b[j].begin() + at_b)) return false;
    at_a += count;
    at_b += count;
    if (at_a == a[i].size()) {
      ++i;
      at_a = 0;
    }
    if (at_b == b[j].size()) {
      ++j;
      at_b = 0;
    }
  }
  return true;
}

// `current` is the hash of the file, none when it is absent; `after` that of
// the after-image.
OpsResult<bool> classify_hashes(const std::optional<core::HashValue>& current, const tx::FilePreconditionV1& before,
                                const core::HashValue& after) {
  const auto* before_hash = std::get_if<tx::file_precondition::Hash>(&before);
  if (!current) {
    if (before_hash == nullptr) return false;
    return fail(OpsError::TransactionStateMismatch{});
  }
  if (*current == after) return true;
  if (before_hash != nullptr && *current == before_hash->value) return false;
  return fail(OpsError::TransactionStateMismatch{});
}

// How one file stands against a journal: whether it is at its after-image
// already, and that image's file hash when judging it took one.
struct Classified {
  bool written = false;
  std::optional<core::HashValue> after;
};

// The file hashes of one commit. A file the commit found holding its
// before-image under the locks it still holds, with only its own journal
// written since, holds it still at completion: it takes that image's hash,
// without being read and hashed again.
class FileHashes {
 public:
  explicit FileHashes(const crypto::Crypto& crypto) : crypto_(crypto) {}

  // Keeps the bytes the file at `path` was just found to hold, with their
  // hash: the one given with them, else hashed now.
  const core::HashValue& remember(const store::Path& path, HashedBytes image) {
    return known_.emplace_back(path, image.bytes, image.hash != nullptr ? *image.hash : of(image.bytes)).hash;
  }
  core::HashValue of(store::Pieces bytes) const { return file_hash(crypto_, bytes); }
  // The hash of the file at `path` as it stands; none when it is absent.
  OpsResult<std::optional<core::HashValue>> of_file(const store::Path& path) const {
    for (const Known& known : known_) {
      if (known.path == path) return std::optional<core::HashValue>(known.hash);
    }
    auto current = read_current_file(path, kMaxCurrentFileBytes);
    if (!current) return fail(std::move(current.error()));
    if (!*current) return std::optional<core::HashValue>();
    return std::optional<core::HashValue>(of(**current));
  }
  // classify_file of the file at `path`, whose hash of_file gave as
  // `current`. A file found holding its before-image holds those bytes: it
  // is at `after` exactly when they are after's, which are compared rather
  // than hashed.
  OpsResult<Classified> classify(const store::Path& path, const std::optional<core::HashValue>& current,
                                 const tx::FilePreconditionV1& before, store::Pieces after) const {
    for (const Known& known : known_) {
      if (known.path != path) continue;
      if (same_bytes(known.bytes, after)) return Classified{true, known.hash};
      return Classified{false, std::nullopt};
    }
    core::HashValue after_hash = of(after);
    auto written = classify_hashes(current, before, after_hash);
    if (!written) return fail(std::move(written.error()));
    return Classified{*written, std::move(after_hash)};
  }

 private:
  struct Known {
    store::Path path;
    store::Pieces bytes;
    core::HashValue hash;
  };
  const crypto::Crypto& crypto_;
  std::deque<Known> known_;
};

OpsResult<tx::TransactionViewV1> build_transaction(const store::WorkspacePaths& paths, const core::HashValue& root,
                                                   FileHashes& hashes, std::string_view operation,
                                                   HashedBytes vault_before, HashedBytes ratchet_before,
                                                   store::Pieces next_vault_bytes, cord::ByteView next_ratchet_bytes) {
  auto id = crypto::random_seed();
  if (!id) return fail(std::move(id.error()));
  auto vault_path = tx::NativePathV1::canonical(paths.vault_path);
  if (!vault_path) return fail(std::move(vault_path.error()));
  return tx::TransactionViewV1{
      std::move(*id),
      root,
      std::move(*vault_path),
      std::string(operation),
      tx::file_precondition::Hash{hashes.remember(paths.vault_path, vault_before)},
      tx::file_precondition::Hash{hashes.remember(store::ratchet_path(paths, root), ratchet_before)},
      tx::AfterImageView{next_vault_bytes},
      tx::AfterImageView{next_ratchet_bytes},
  };
}

OpsError pending_transaction_error(cord::ByteView id, const std::optional<store::Path>& path) {
  return OpsError::PendingTransaction{transaction_id_hex(id), path ? path->display() : "<another platform path>"};
}

// The file hash of a commit's vault after-image, taken while the disk writes
// the image out: its first half as the journal that holds it is written, the
// rest as the vault file is, so that neither flush finds much left to wait
// for.
class AfterImageHashing {
 public:
  explicit AfterImageHashing(std::uint64_t size)
      : stream_(core::kTransactionFileLabel, size), half_(size / 2), size_(size) {}
  AfterImageHashing(const AfterImageHashing&) = delete;
  AfterImageHashing& operator=(const AfterImageHashing&) = delete;

  const store::WrittenBytes& in_journal() const { return in_journal_; }
  const store::WrittenBytes& in_vault_file() const { return in_vault_file_; }
  // None unless both writes showed every byte of the image.
  std::optional<core::HashValue> finish() { return stream_.finish(); }

 private:
  // Feeds the bytes of `part`, which lies at `at` in the image, that fall
  // within [from, to).
  void feed(cord::ByteView part, std::uint64_t& at, std::uint64_t from, std::uint64_t to) {
    const std::uint64_t begin = std::max(at, from);
    const std::uint64_t end = std::min(at + part.size(), to);
    if (begin < end) stream_.update(part.subspan(begin - at, end - begin));
    at += part.size();
  }

  core::DomainHashStream stream_;
  std::uint64_t half_;
  std::uint64_t size_;
  std::uint64_t journal_at_ = 0;
  std::uint64_t vault_file_at_ = 0;
  const store::WrittenBytes in_journal_ = [this](cord::ByteView part) { feed(part, journal_at_, 0, half_); };
  const store::WrittenBytes in_vault_file_ = [this](cord::ByteView part) {
    feed(part, vault_file_at_, half_, size_);
  };
};

// Writes the journal. Until completion starts neither data file has changed,
// so a journal left behind by a failed write (one whose read-back failed, say)
// would only block every later load and commit: it is removed again.
OpsResult<void> write_journal(const store::WorkspacePaths& paths, const tx::TransactionViewV1& transaction,
                              const AfterImageHashing& hashing) {
  auto written = tx::write_transaction_atomic(paths, transaction, &hashing.in_journal());
  if (written) return {};
  // The original failure is what the caller needs to hear about.
  (void)store::remove_file_durable(tx::transaction_path(paths, transaction.trusted_root));
  return fail(std::move(written.error()));
}

// With `hashing`, which the journal's write fed, the vault after-image's
// hash is finished as the vault file is written; otherwise judging the
// files took it.
template <class Image>
OpsResult<AfterImageHashes> complete_locked(const store::WorkspacePaths& paths,
                                            const tx::BasicTransactionV1<Image>& transaction, const FileHashes& hashes,
                                            AfterImageHashing* hashing = nullptr) {
  const store::Path ratchet_file = store::ratchet_path(paths, transaction.trusted_root);
  const store::Pieces next_vault(transaction.next_vault_bytes.bytes);
  const cord::ByteView next_ratchet = one_piece(transaction.next_ratchet_bytes);

  auto vault = hashes.of_file(paths.vault_path);
  if (!vault) return fail(std::move(vault.error()));
  auto ratchet = hashes.of_file(ratchet_file);
  if (!ratchet) return fail(std::move(ratchet.error()));

  // Both are judged before either is written.
  auto vault_state = hashes.classify(paths.vault_path, *vault, transaction.vault_before, next_vault);
  if (!vault_state) return fail(std::move(vault_state.error()));
  auto ratchet_state = hashes.classify(ratchet_file, *ratchet, transaction.ratchet_before, next_ratchet);
  if (!ratchet_state) return fail(std::move(ratchet_state.error()));
  const bool vault_written = vault_state->written;
  const bool ratchet_written = ratchet_state->written;

  // The ratchet goes first: a vault ahead of its ratchet could be rolled back
  // unnoticed.
  AfterImageHashes after;
  if (!ratchet_written) {
    // Hashed as it is written, as the vault after-image is: the flush waits
    // the less, and the file's times fall the more often in a tick before
    // its read-back, whose stamp then settles.
    core::DomainHashStream hashing(core::kTransactionFileLabel, next_ratchet.size());
    const store::WrittenBytes seen = [&](cord::ByteView part) { hashing.update(part); };
    if (auto written = store::write_ratchet_bytes_atomic(paths, transaction.trusted_root, next_ratchet,
                                                         store::Decoded::Yes, &after.ratchet_stamp, &seen);
        !written) {
      return fail(std::move(written.error()));
    }
    ratchet_state->after = hashing.finish();
  }
  after.ratchet = ratchet_state->after ? std::move(*ratchet_state->after) : hashes.of(next_ratchet);
  if (!vault_written) {
    if (auto written = store::write_vault_bytes_atomic(paths, next_vault, store::Decoded::Yes, &after.vault_stamp,
                                                       hashing != nullptr ? &hashing->in_vault_file() : nullptr);
        !written) {
      return fail(std::move(written.error()));
    }
    if (hashing != nullptr) vault_state->after = hashing->finish();
  }
  after.vault = vault_state->after ? std::move(*vault_state->after) : hashes.of(next_vault);

  // Both files are read again, but the one written last: its writer read it
  // back at its final path already, and nothing has happened since. A file
  // written before it and read back is looked at, and read only when it
  // shows another stamp than its read-back did.
  const bool vault_last = !vault_written;
  const bool ratchet_last = !ratchet_written && vault_written;
  auto ratchet_after =
      ratchet_last ? OpsResult<bool>(true)
                   : current_file_still_holds(ratchet_file, next_ratchet,
                                              after.ratchet_stamp ? &*after.ratchet_stamp : nullptr);
  if (!ratchet_after) return fail(std::move(ratchet_after.error()));
  auto vault_after = vault_last ? OpsResult<bool>(true) : current_file_holds(paths.vault_path, next_vault);
  if (!vault_after) return fail(std::move(vault_after.error()));
  if (!*ratchet_after || !*vault_after) return fail(OpsError::TransactionStateMismatch{});

  if (auto removed = store::remove_file_durable(tx::transaction_path(paths, transaction.trusted_root)); !removed) {
    return fail(std::move(removed.error()));
  }
  return after;
}

const core::HashValue& root_of(const core::ratchet::Ratchet& ratchet) { return ratchet.trusted_root; }
const core::HashValue& root_of(const core::HashValue& root) { return root; }

// The trust root a vault after-image names: found among `records` when the
// caller holds the records it encodes, else among its decoded root records
// (only root records can name it).
OpsResult<core::HashValue> after_image_root(store::Pieces vault, const core::validate::RecordSet* records,
                                            const crypto::Crypto& crypto, const store::Path& journal) {
  const auto invalid = [&](core::CoreError error) {
    return store::StoreError{
        store::StoreError::InvalidVault{journal, std::move(error), store::StoreError::Holder::TransactionJournal}};
  };
  if (records != nullptr) {
    // The records read from a file decoded there, and each earlier addition
    // was checked when it was committed; the new one must decode too, or the
    // file would not load again.
    if (auto checked = core::validate::check_last_added_records(*records); !checked) {
      return fail(invalid(std::move(checked.error())));
    }
    return trusted_root_candidate(*records, crypto);
  }
  // Only a commit with the records at hand holds its after-image in pieces.
  cord::Bytes joined;
  auto roots = core::validate::decode_vault_roots(vault.whole(joined));
  if (!roots) return fail(invalid(std::move(roots.error())));
  return trusted_root_candidate(*roots, crypto);
}

// validate_transaction of a journal of either kind of after-image, its
// ratchet read by `read_ratchet`: decode_ratchet, or check_ratchet where only
// its root is wanted. Returns what that read.
template <class Image, class ReadRatchet>
auto check_after_images(const tx::BasicTransactionV1<Image>& transaction, const crypto::Crypto& crypto,
                        const store::WorkspacePaths& paths, ReadRatchet read_ratchet,
                        const core::validate::RecordSet* vault_records = nullptr)
    -> OpsResult<typename std::invoke_result_t<ReadRatchet, const store::Path&, cord::ByteView>::value_type> {
  const store::Path journal = tx::transaction_path(paths, transaction.trusted_root);
  auto root = after_image_root(transaction.next_vault_bytes.bytes, vault_records, crypto, journal);
  if (!root) return fail(std::move(root.error()));
  if (*root != transaction.trusted_root) return fail(OpsError::TransactionStateMismatch{});
  auto ratchet = read_ratchet(journal, one_piece(transaction.next_ratchet_bytes));
  if (!ratchet) return fail(store::held_by(std::move(ratchet.error()), store::StoreError::Holder::TransactionJournal));
  if (root_of(*ratchet) != transaction.trusted_root) return fail(OpsError::TransactionStateMismatch{});
  return std::move(*ratchet);
}

}  // namespace

OpsResult<void> commit_after_images_locked(const store::WorkspacePaths& paths, const core::HashValue& root,
                                           const crypto::Crypto& crypto, std::string_view operation,
                                           cord::ByteView vault_before, cord::ByteView ratchet_before,
                                           cord::Bytes next_vault_bytes, cord::Bytes next_ratchet_bytes) {
  auto committed = commit_borrowed_after_images_locked(paths, root, crypto, operation, {vault_before},
                                                       {ratchet_before}, next_vault_bytes, next_ratchet_bytes);
  if (!committed) return fail(std::move(committed.error()));
  return {};
}

OpsResult<AfterImageHashes> commit_borrowed_after_images_locked(
    const store::WorkspacePaths& paths, const core::HashValue& root, const crypto::Crypto& crypto,
    std::string_view operation, HashedBytes vault_before, HashedBytes ratchet_before, store::Pieces next_vault_bytes,
    cord::ByteView next_ratchet_bytes, const core::validate::RecordSet* next_vault_records) {
  auto join_commit = join_commit_present(paths, root);
  if (!join_commit) return fail(std::move(join_commit.error()));
  if (*join_commit) return fail(OpsError::BothJournals{});

  // A journal blocks whatever vault it names, without its after-images
  // being judged: that is for its own recovery.
  auto existing = tx::read_transaction(paths, root);
  if (!existing) return fail(std::move(existing.error()));
  if (*existing) return fail(pending_error(**existing));

  // Both compared in place, without a second copy of either in memory, or
  // only looked at when the caller found them holding their before-images
  // under the locks it still holds.
  auto vault = store::vault_file_holds(paths, vault_before.bytes, vault_before.stamp);
  if (!vault) return fail(std::move(vault.error()));
  if (!*vault) return fail(OpsError::PreconditionChanged{"vault"});

  auto ratchet = current_file_still_holds(store::ratchet_path(paths, root), ratchet_before.bytes, ratchet_before.stamp);
  if (!ratchet) return fail(std::move(ratchet.error()));
  if (!*ratchet) return fail(OpsError::PreconditionChanged{"ratchet"});

  // Both files were just found at their before-images.
  FileHashes hashes(crypto);
  auto transaction = build_transaction(paths, root, hashes, operation, vault_before, ratchet_before,
                                       next_vault_bytes, next_ratchet_bytes);
  if (!transaction) return fail(std::move(transaction.error()));
  // The after-image ratchet is not wanted here, only checked.
  if (auto checked = check_after_images(*transaction, crypto, paths, store::check_ratchet, next_vault_records);
      !checked) {
    return fail(std::move(checked.error()));
  }
  AfterImageHashing hashing(next_vault_bytes.size());
  if (auto written = write_journal(paths, *transaction, hashing); !written) return fail(std::move(written.error()));
  return complete_locked(paths, *transaction, hashes, &hashing);
}

OpsResult<void> complete_transaction_locked(const store::WorkspacePaths& paths, const tx::TransactionV1& transaction,
                                            const crypto::Crypto& crypto) {
  auto completed = complete_locked(paths, transaction, FileHashes(crypto));
  if (!completed) return fail(std::move(completed.error()));
  return {};
}

OpsResult<void> ensure_no_pending_transaction_locked(const store::WorkspacePaths& paths, const core::HashValue& root,
                                                     const crypto::Crypto& crypto) {
  auto join_commit = join_commit_present(paths, root);
  if (!join_commit) return fail(std::move(join_commit.error()));
  if (*join_commit) return fail(OpsError::BothJournals{});

  auto transaction = tx::read_transaction(paths, root);
  if (!transaction) return fail(std::move(transaction.error()));
  if (!*transaction) return {};
  if (auto checked = validate_transaction(**transaction, crypto, paths); !checked) {
    return fail(std::move(checked.error()));
  }
  return fail(pending_error(**transaction));
}

OpsResult<core::ratchet::Ratchet> validate_transaction(const tx::TransactionV1& transaction,
                                                       const crypto::Crypto& crypto,
                                                       const store::WorkspacePaths& paths) {
  return check_after_images(transaction, crypto, paths, store::decode_ratchet);
}

OpsResult<bool> classify_file(const crypto::Crypto& crypto, const std::optional<cord::Bytes>& current,
                              const tx::FilePreconditionV1& before, cord::ByteView after) {
  return classify_hashes(current ? std::optional<core::HashValue>(file_hash(crypto, *current)) : std::nullopt,
                         before, file_hash(crypto, after));
}

OpsResult<std::optional<cord::Bytes>> read_current_file(const store::Path& path, std::uint64_t limit) {
  auto bytes = store::read_file_bounded(path, limit);
  if (bytes) return std::optional<cord::Bytes>(std::move(*bytes));
  if (bytes.error().kind == store::IoErrorKind::NotFound) return std::optional<cord::Bytes>();
  return fail(store::io_error_at(path, std::move(bytes.error())));
}

PendingTransaction pending_transaction_of(const tx::TransactionV1& transaction) {
  PendingTransaction pending{{}, tx::NativePathV1::to_path_buf(transaction.vault_path)};
  // A journal that was read passed the shape rules: its identifier is 32 bytes.
  std::ranges::copy_n(transaction.transaction_id.begin(),
                      std::min(transaction.transaction_id.size(), pending.id.size()), pending.id.begin());
  return pending;
}

OpsError pending_error(const tx::TransactionV1& transaction) {
  return pending_transaction_error(transaction.transaction_id, tx::NativePathV1::to_path_buf(transaction.vault_path));
}

OpsError pending_barrier_error(const PendingTransaction& pending) {
  return pending_transaction_error(pending.id, pending.path);
}

std::string transaction_id_hex(cord::ByteView bytes) { return store::hex_hash(bytes); }

}  // namespace morvik::ops
