#include "store/ratchet_file.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

#include "cord/check.hpp"

#include "store/bounded_read.hpp"
#include "store/file_stamp.hpp"
#include "store/path_hooks.hpp"
#include "store/state_dir.hpp"
#include "store/state_file.hpp"

namespace morvik::store {

namespace {

using core::ratchet::Ratchet;
using RatchetElement = cord::Evolving<core::RatchetRecordV1>;

StoreError invalid(const Path& path, cord::CordError error) {
  return StoreError{StoreError::InvalidRatchet{path, std::move(error)}};
}

// The ratchet file's set folded as it is read, its elements in canonical
// order (ascending encodings): each is let go once its slot, counter and
// origin are taken. Files of other writers may hold several root records or
// several origins of one key, and which one counts must not depend on how a
// set happens to be kept in memory.
struct FoldedElements {
  // The last one in canonical order.
  std::optional<core::HashValue> root;
  std::optional<core::ratchet::RecordFold> fold;
  std::vector<core::ratchet::UnknownRatchetRecord> unknown;
};
using FoldedStore = std::variant<cord::Tagged<ratchet_store::V1Tag, FoldedElements>>;

// An element kept only when it is a trusted-root record: every other one is
// checked, never built.
struct RootElement {
  std::optional<core::HashValue> root;
};
using RootStore = std::variant<cord::Tagged<ratchet_store::V1Tag, cord::SetInWireOrder<RootElement>>>;

// An element as the file holds it, length prefix and all: read without
// being decoded, written back as it stands.
struct ElementEncoding {
  cord::ByteView bytes;
};
using ElementEncodings =
    std::variant<cord::Tagged<ratchet_store::V1Tag, cord::SetInWireOrder<ElementEncoding>>>;

// Whether an element's encoding, an evolving value, may be a trusted-root
// record.
bool may_be_root(cord::ByteView encoding) {
  constexpr std::uint32_t kRootIndex = 9;
  static_assert(std::is_same_v<std::variant_alternative_t<kRootIndex, core::RatchetRecordV1>,
                               core::ratchet_record::TrustedRoot>);
  return cord::evolving_starts_with_index(encoding, kRootIndex);
}

// The ratchet the elements describe; none without a trusted-root record.
std::optional<Ratchet> into_ratchet(FoldedElements elements) {
  if (!elements.root) return std::nullopt;
  Ratchet ratchet(std::move(*elements.root));
  if (elements.fold) std::move(*elements.fold).into(ratchet);
  ratchet.unknown = std::move(elements.unknown);
  return ratchet;
}

}  // namespace
}  // namespace morvik::store

namespace morvik::cord {

template <>
struct Codec<store::FoldedElements> {
  static Result<store::FoldedElements> read(CordDeserializer& d) {
    store::FoldedElements folded;
    auto take = [&](store::RatchetElement&& element) {
      if (const auto* opaque = element.unknown()) {
        folded.unknown.push_back({opaque->bytes});
      } else if (auto* trusted = std::get_if<core::ratchet_record::TrustedRoot>(element.known())) {
        folded.root = std::move(trusted->trusted_root);
      } else {
        folded.fold->add(std::move(*element.known()));
      }
    };
    auto reserve = [&](std::size_t count) { folded.fold.emplace(count); };
    if (auto st = read_set_elements<store::RatchetElement>(d, take, reserve); !st) return fail(std::move(st.error()));
    return folded;
  }
};

template <>
struct Codec<store::ElementEncoding> {
  static Status write(CordSerializer s, const store::ElementEncoding& element) {
    s.write_raw(element.bytes);
    return {};
  }
  static Result<store::ElementEncoding> read(CordDeserializer& d) {
    const ByteView before = d.remaining();
    if (auto payload = d.read_evolving_payload(Width::U32); !payload) return fail(std::move(payload.error()));
    return store::ElementEncoding{before.first(before.size() - d.remaining().size())};
  }
};

template <>
struct Codec<store::RootElement> {
  static Result<store::RootElement> read(CordDeserializer& d) {
    auto element = check_then_read_if<store::RatchetElement>(d, store::may_be_root);
    if (!element) return fail(std::move(element.error()));
    if (!*element) return store::RootElement{};
    const auto* known = (*element)->known();
    const auto* trusted = known ? std::get_if<core::ratchet_record::TrustedRoot>(known) : nullptr;
    if (trusted == nullptr) return store::RootElement{};
    return store::RootElement{trusted->trusted_root};
  }
};

}  // namespace morvik::cord

namespace morvik::store {

RatchetStore to_ratchet_store(const Ratchet& ratchet) {
  cord::Set<RatchetElement> records;
  for (auto& record : ratchet.to_records()) records.insert(RatchetElement(std::move(record)));
  for (const auto& unknown : ratchet.unknown) records.insert(RatchetElement(cord::UnknownPayload{unknown.bytes}));
  return RatchetStore{ratchet_store::V1{std::move(records)}};
}

StoreResult<cord::Bytes> encode_ratchet(const Ratchet& ratchet) {
  // The bytes of to_ratchet_store's set, written from the records as they
  // come: the set would only order them by value, which writing ignores.
  std::vector<core::RatchetRecordV1> known = ratchet.to_records();
  cord::SetOfElements<RatchetElement> elements;
  elements.elements.reserve(known.size() + ratchet.unknown.size());
  for (auto& record : known) elements.elements.emplace_back(std::move(record));
  for (const auto& unknown : ratchet.unknown) elements.elements.emplace_back(cord::UnknownPayload{unknown.bytes});
  using WrittenV1 = cord::Tagged<ratchet_store::V1Tag, cord::SetOfElements<RatchetElement>>;
  static_assert(std::variant_size_v<RatchetStore> == 1);
  auto bytes = encode_with_magic(kRatchetMagic, std::variant<WrittenV1>{WrittenV1{std::move(elements)}});
  if (!bytes) return fail(StoreError{StoreError::Cord{std::move(bytes.error())}});
  return std::move(*bytes);
}

void raise_as_stored(Ratchet& ratchet, const core::ratchet::RatchetUpdate& update) {
  // Both maps are in key order: one walk finds each origin's watermark in
  // the update, and only a slot the update does not raise is looked up.
  auto watermark = update.watermarks.begin();
  const auto written = [&](const core::RecordKey& key) {
    while (watermark != update.watermarks.end() && watermark->first < key) ++watermark;
    return (watermark != update.watermarks.end() && watermark->first == key) || ratchet.watermarks.contains(key);
  };
  if (std::ranges::all_of(update.origins | std::views::keys, written)) {
    ratchet.apply_update(update);
    return;
  }
  core::ratchet::RatchetUpdate kept{update.format_version, update.watermarks, {}};
  for (const auto& [key, origin] : update.origins) {
    if (kept.watermarks.contains(key) || ratchet.watermarks.contains(key)) kept.origins.emplace(key, origin);
  }
  ratchet.apply_update(kept);
}

namespace {

// A file element's encoding, or none where the ratchet writes no element:
// a write that fails is an error, never taken for no element.
using EncodedElement = cord::Result<std::optional<cord::Bytes>>;

EncodedElement encoded(RatchetElement element) {
  cord::Bytes bytes;
  if (auto st = cord::write(cord::CordSerializer(bytes), element); !st) return cord::fail(std::move(st.error()));
  return std::optional<cord::Bytes>(std::move(bytes));
}

// The element that remembers `key` in `ratchet`; none when the ratchet
// writes none for it.
EncodedElement element_of(const core::RecordKey& key, const Ratchet& ratchet) {
  const auto counter = ratchet.watermarks.find(key);
  if (counter == ratchet.watermarks.end()) return std::optional<cord::Bytes>();
  const auto origin = ratchet.origins.find(key);
  auto record =
      core::ratchet_record_for_key(key, counter->second, origin == ratchet.origins.end() ? nullptr : &origin->second);
  if (!record) return std::optional<cord::Bytes>();
  return encoded(RatchetElement(std::move(*record)));
}

EncodedElement format_version_element(std::uint64_t version) {
  if (version == 0) return std::optional<cord::Bytes>();
  return encoded(RatchetElement(core::ratchet_record::FormatVersion{version}));
}

// The elements a raise takes out of the file and those it puts in, each in
// canonical order once sorted.
struct ElementChanges {
  std::vector<cord::Bytes> removed;
  std::vector<cord::Bytes> added;
  bool failed = false;

  void change(EncodedElement old_element, EncodedElement new_element) {
    if (!old_element || !new_element) {
      failed = true;
      return;
    }
    if (*old_element == *new_element) return;
    if (*old_element) removed.push_back(std::move(**old_element));
    if (*new_element) added.push_back(std::move(**new_element));
  }
  void sort() {
    const auto less = [](const cord::Bytes& a, const cord::Bytes& b) { return cord::encoding_less(a, b); };
    std::ranges::sort(removed, less);
    std::ranges::sort(added, less);
  }
};

ElementChanges changes_of(const Ratchet& before, const Ratchet& after,
                          std::span<const core::ratchet::RatchetUpdate* const> raises) {
  std::vector<core::RecordKey> keys;
  for (const core::ratchet::RatchetUpdate* raise : raises) {
    for (const auto& entry : raise->watermarks) keys.push_back(entry.first);
    for (const auto& entry : raise->origins) keys.push_back(entry.first);
  }
  std::ranges::sort(keys);
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  ElementChanges changes;
  for (const core::RecordKey& key : keys) changes.change(element_of(key, before), element_of(key, after));
  changes.change(format_version_element(before.format_version), format_version_element(after.format_version));
  changes.sort();
  return changes;
}

// The file's elements with `changes` made, in canonical order; none when an
// element to take out is not among them.
std::optional<std::vector<ElementEncoding>> spliced(std::vector<ElementEncoding> file, const ElementChanges& changes) {
  std::vector<ElementEncoding> out;
  out.reserve(file.size() + changes.added.size());
  auto removed = changes.removed.begin();
  auto added = changes.added.begin();
  for (const ElementEncoding& element : file) {
    for (; added != changes.added.end() && cord::encoding_less(*added, element.bytes); ++added) {
      out.push_back({*added});
    }
    if (removed != changes.removed.end() && std::ranges::equal(*removed, element.bytes)) {
      ++removed;
      continue;
    }
    out.push_back(element);
  }
  for (; added != changes.added.end(); ++added) out.push_back({*added});
  if (removed != changes.removed.end()) return std::nullopt;
  return out;
}

// How many elements encode_ratchet(ratchet) writes: one for each watermark
// but that of the root's slot, one for a format version once one was seen,
// the trusted root, and the records carried.
std::size_t element_count(const Ratchet& ratchet) {
  const auto& watermarks = ratchet.watermarks;
  const bool root_slot =
      !watermarks.empty() && std::holds_alternative<core::record_key::VaultRoot>(watermarks.begin()->first);
  return watermarks.size() - (root_slot ? 1 : 0) + (ratchet.format_version != 0 ? 1 : 0) + 1 + ratchet.unknown.size();
}

// Whether every secret slot with a watermark has its origin too. A file may
// hold the element of one without as a selector of labels and no segments,
// which reads as no origin as well but is not what the ratchet writes.
bool secrets_have_origins(const Ratchet& ratchet) {
  static constexpr std::size_t kSecret = 7;
  static_assert(std::is_same_v<std::variant_alternative_t<kSecret, core::RecordKey>, core::record_key::Secret>);
  // Keys are ordered by kind first: each table holds its secrets in one run.
  const auto secrets = [](const auto& table) {
    return std::ranges::equal_range(table, kSecret, {}, [](const auto& entry) { return entry.first.index(); }).size();
  };
  return secrets(ratchet.watermarks) == secrets(ratchet.origins);
}

StoreResult<cord::Bytes> splice_raised_ratchet(cord::ByteView before_bytes, const Ratchet& before,
                                               const Ratchet& after,
                                               std::span<const core::ratchet::RatchetUpdate* const> raises) {
  // A raise changes counters, origins and the format version only.
  if (before.trusted_root != after.trusted_root || before.unknown != after.unknown) return encode_ratchet(after);
  const auto encoded = after_magic(kRatchetMagic, before_bytes);
  if (!encoded) return encode_ratchet(after);
  auto file = cord::deserialize<ElementEncodings>(*encoded);
  if (!file) return encode_ratchet(after);
  // Bytes that decode to `before` are its encoding exactly when they hold
  // one element for each that encoding writes, and none that reads as less
  // than it holds: a second element of a slot, of the root or of the format
  // version adds to the count, and a secret's labels without segments read
  // as no origin.
  std::vector<ElementEncoding>& held = std::get<0>(*file).value.elements;
  if (held.size() != element_count(before) || !secrets_have_origins(before)) return encode_ratchet(after);
  const ElementChanges changes = changes_of(before, after, raises);
  if (changes.failed) return encode_ratchet(after);
  auto elements = spliced(std::move(held), changes);
  if (!elements) return encode_ratchet(after);
  using WrittenV1 = cord::Tagged<ratchet_store::V1Tag, cord::SetInWireOrder<ElementEncoding>>;
  auto bytes = encode_with_magic(kRatchetMagic, ElementEncodings{WrittenV1{{std::move(*elements)}}},
                                 before_bytes.size() + 64 * changes.added.size());
  if (!bytes) return fail(StoreError{StoreError::Cord{std::move(bytes.error())}});
  return std::move(*bytes);
}

}  // namespace

StoreResult<cord::Bytes> encode_raised_ratchet(cord::ByteView before_bytes, const Ratchet& before,
                                               const Ratchet& after,
                                               std::span<const core::ratchet::RatchetUpdate* const> raises) {
  auto bytes = splice_raised_ratchet(before_bytes, before, after, raises);
#ifndef NDEBUG
  // Checked builds encode every raised ratchet again the long way: a splice
  // that differs from it would write a file that is not this ratchet's.
  if (bytes && *bytes != encode_ratchet(after)) {
    std::fputs("encode_raised_ratchet differs from encode_ratchet\n", stderr);
    std::abort();
  }
#endif
  return bytes;
}

StoreResult<Ratchet> decode_ratchet(const Path& path, cord::ByteView bytes) {
  before_ratchet_decode(path);
  const auto encoded = after_magic(kRatchetMagic, bytes);
  if (!encoded) {
    return fail(invalid(path, cord::CordError::validation("not a morvik state file (missing magic prefix)")));
  }
  auto store = cord::deserialize<FoldedStore>(*encoded);
  if (!store) return fail(invalid(path, std::move(store.error())));
  auto ratchet = into_ratchet(std::move(std::get<0>(*store).value));
  if (!ratchet) return fail(invalid(path, cord::CordError::validation("ratchet file missing its trusted-root record")));
  return std::move(*ratchet);
}

StoreResult<core::HashValue> check_ratchet(const Path& path, cord::ByteView bytes) {
  const auto encoded = after_magic(kRatchetMagic, bytes);
  if (!encoded) {
    return fail(invalid(path, cord::CordError::validation("not a morvik state file (missing magic prefix)")));
  }
  auto store = cord::deserialize<RootStore>(*encoded);
  if (!store) return fail(invalid(path, std::move(store.error())));
  std::optional<core::HashValue> root;
  for (auto& element : std::get<0>(*store).value.elements) {
    if (element.root) root = std::move(element.root);  // the last one in canonical order
  }
  if (!root) return fail(invalid(path, cord::CordError::validation("ratchet file missing its trusted-root record")));
  return std::move(*root);
}

StoreResult<std::optional<Ratchet>> read_ratchet_for_root(const WorkspacePaths& paths, const core::HashValue& root) {
  auto file = read_ratchet_file_for_root(paths, root);
  if (!file) return fail(std::move(file.error()));
  if (!*file) return std::optional<Ratchet>();
  return std::optional<Ratchet>(std::move((*file)->ratchet));
}

namespace {

// The bytes of the ratchet file at `path`; none when it does not exist.
StoreResult<std::optional<cord::Bytes>> read_ratchet_bytes(const WorkspacePaths& paths, const Path& path,
                                                           FileStamp* stamp = nullptr) {
  if (auto prepared = prepare_state_dir(paths); !prepared) return fail(std::move(prepared.error()));
  auto bytes = read_file_bounded(path, kMaxRatchetFileBytes, 0, stamp);
  if (!bytes) {
    if (bytes.error().kind == IoErrorKind::NotFound) return std::optional<cord::Bytes>();
    return fail(io_error_at(path, std::move(bytes.error())));
  }
  return std::optional<cord::Bytes>(std::move(*bytes));
}

StoreResult<void> ensure_root(const core::HashValue& held, const core::HashValue& root) {
  if (held != root) return fail(StoreError{StoreError::TrustRootMismatch{held, root}});
  return {};
}

}  // namespace

StoreResult<std::optional<cord::Bytes>> read_ratchet_bytes_for_root(const WorkspacePaths& paths,
                                                                    const core::HashValue& root, FileStamp* stamp) {
  return read_ratchet_bytes(paths, ratchet_path(paths, root), stamp);
}

StoreResult<std::optional<RatchetFile>> read_ratchet_file_for_root(const WorkspacePaths& paths,
                                                                   const core::HashValue& root) {
  const Path path = ratchet_path(paths, root);
  FileStamp stamp;
  auto bytes = read_ratchet_bytes(paths, path, &stamp);
  if (!bytes) return fail(std::move(bytes.error()));
  if (!*bytes) return std::optional<RatchetFile>();
  auto ratchet = decode_ratchet(path, **bytes);
  if (!ratchet) return fail(std::move(ratchet.error()));
  if (auto same = ensure_root(ratchet->trusted_root, root); !same) return fail(std::move(same.error()));
  return std::optional<RatchetFile>(RatchetFile{std::move(**bytes), std::move(*ratchet), stamp});
}

StoreResult<bool> ratchet_exists_for_root(const WorkspacePaths& paths, const core::HashValue& root) {
  const Path path = ratchet_path(paths, root);
  if (auto prepared = prepare_state_dir(paths); !prepared) return fail(std::move(prepared.error()));
  switch (file_kind(path)) {
    case FileKind::Absent: return false;
    case FileKind::Regular: return true;
    case FileKind::Other: break;
  }
  // Whatever read_ratchet_for_root would meet there, it is refused as a
  // read refuses it, or found again (a file put in place meanwhile).
  auto bytes = read_ratchet_bytes(paths, path);
  if (!bytes) return fail(std::move(bytes.error()));
  return bytes->has_value();
}

StoreResult<void> write_ratchet_atomic(const WorkspacePaths& paths, const Ratchet& ratchet) {
  auto bytes = encode_ratchet(ratchet);
  if (!bytes) return fail(std::move(bytes.error()));
  return write_ratchet_bytes_atomic(paths, ratchet.trusted_root, *bytes);
}

StoreResult<void> write_ratchet_bytes_atomic(const WorkspacePaths& paths, const core::HashValue& root,
                                             cord::ByteView bytes, Decoded decoded,
                                             std::optional<FileStamp>* stamp, const WrittenBytes* written) {
  const Path path = ratchet_path(paths, root);
  if (bytes.size() > kMaxRatchetFileBytes) {
    return fail(invalid_data_at(path, "ratchet is " + std::to_string(bytes.size()) +
                                          " bytes, above the supported maximum of " +
                                          std::to_string(kMaxRatchetFileBytes)));
  }
  // Only the ratchet's validity and root are wanted, not the ratchet.
  if (decoded == Decoded::No) {
    auto checked = check_ratchet(path, bytes);
    if (!checked) return fail(std::move(checked.error()));
    if (*checked != root) return fail(StoreError{StoreError::TrustRootMismatch{*checked, root}});
  }
  // The read-back holds exactly the bytes checked above, so they are not
  // checked again.
  StoreError differed = invalid_data_at(path, "ratchet bytes differed immediately after atomic write");
  return write_state_file_verified(paths, path, bytes, kMaxRatchetFileBytes, std::move(differed), WriterLock::Held,
                                   stamp, written);
}

}  // namespace morvik::store
