#pragma once

// The bytes of the vault file: a magic text and a zero byte, then the
// canonical encoding of the record set. Only the framing and the two limits
// are checked here; what the records mean is validation's business.

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/records.hpp"
#include "core/vault_file/record_set.hpp"
#include "cord/cord.hpp"

namespace morvik::core::validate {

inline constexpr std::string_view kVaultMagic{"morvik-vault\0", 13};
// The whole file, magic included.
inline constexpr std::size_t kMaxVaultFileBytes = 268'435'456;
inline constexpr std::size_t kMaxVaultRecords = 262'144;

// A vault file as the pieces its bytes lie in: a header made for it, then
// runs of record encodings where they are (in the file a set was decoded
// from, among the encodings of records added since). A file made mostly of
// bytes already held is so written, hashed and compared without being
// gathered into one more buffer. The views live as long as the record set
// they were taken from.
class VaultFilePieces {
 public:
  VaultFilePieces() = default;
  // A file held whole.
  explicit VaultFilePieces(cord::ByteView whole) : views_{whole} {}
  VaultFilePieces(cord::Bytes header, std::vector<cord::ByteView> runs);
  VaultFilePieces(const VaultFilePieces& other);
  VaultFilePieces& operator=(const VaultFilePieces& other);
  // A moved header keeps its buffer, and so the view of it.
  VaultFilePieces(VaultFilePieces&&) noexcept = default;
  VaultFilePieces& operator=(VaultFilePieces&&) noexcept = default;

  std::span<const cord::ByteView> views() const { return views_; }
  std::size_t size() const;
  // The bytes in one buffer, for a reader that needs them so.
  cord::Bytes joined() const;

 private:
  cord::Bytes header_;
  std::vector<cord::ByteView> views_;
};

// A failed allocation gives CoreError::OutOfMemory, in every direction.
// The record set of a file, each record keeping the bytes it was read from
// (decoding is canonical, so they are exactly its encoding) as a view into
// the file, which the set shares; their long fields view the file too, and
// hold it for as long as any copy of them lives. No record hash is computed.
CoreResult<RecordSet> decode_vault_records(cord::Bytes file);
CoreResult<VaultStore> decode_vault(cord::ByteView file);
// Whether the file decodes, with the error decode_vault would give, keeping
// no record.
CoreResult<void> check_vault_file(cord::ByteView file);
// The root records of the file, every other record read and dropped; fails
// exactly where decode_vault fails.
CoreResult<VaultStore> decode_vault_roots(cord::ByteView file);
CoreResult<cord::Bytes> encode_vault(const VaultStore& store);
// Whether the records of the set's last addition decode as a vault file's
// records must, with the error decoding gives: encoding does not keep every
// limit decoding does (the length of one byte string, say), and a file
// holding a record past one would not load again. A writer checks each
// addition so, once, before it commits the file that takes it in.
CoreResult<void> check_last_added_records(const RecordSet& records);
// The bytes encode_vault gives for the same records, and errors where it
// does, as pieces: the records read from the set's file stay where they are,
// and only those added since are placed among them, by their encodings.
CoreResult<VaultFilePieces> vault_file_pieces(const RecordSet& records);

}  // namespace morvik::core::validate
