/*
 * Builds domain-separated SHA-256 hashes and signature transcripts. A hash input is the
 * length-prefixed hash label, the length-prefixed domain, the data's total size, then the data.
 * `HashHead` lays out everything before the data in one buffer, and the one-shot, piecewise and
 * streaming hashes each feed it first. A signature transcript is the signature label, the domain
 * and the message, each length-prefixed. It is built fresh, prepended into a message buffer with
 * spare room, or written into space the caller left before the message.
 */
#include "core/domain_hash.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/sha256.hpp"

namespace morvik::core {
namespace {

// Big-endian: the last byte is filled first from the low bits, so 0x0102 becomes six zero bytes,
// then 01 02.
std::array<std::uint8_t, 8> be64(std::uint64_t value) {
  std::array<std::uint8_t, 8> out{};
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
  return out;
}

}  // namespace

cord::ByteView text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void append_length_prefixed(cord::Bytes& out, cord::ByteView piece) {
  const auto length = be64(piece.size());
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), piece.begin(), piece.end());
}

namespace {

// The hash input before `size` bytes of data: be64(14) "morvik.hash.v1",
// be64(|domain|) domain, be64(size), laid out in one piece, so that hashing
// a record takes one short piece before its data rather than five.
class HashHead {
 public:
  HashHead(std::string_view domain, std::uint64_t size) {
    // Three 8-byte lengths plus the label and domain bytes. With the 14-byte label, a domain of up
    // to 58 bytes stays in `inline_`; a longer one goes to the heap.
    const std::size_t length = 3 * 8 + kHashLabel.size() + domain.size();
    if (length > inline_.size()) spilled_.resize(length);
    std::uint8_t* const start = length > inline_.size() ? spilled_.data() : inline_.data();
    std::uint8_t* out = start;
    const auto put = [&](cord::ByteView piece) { out = std::copy(piece.begin(), piece.end(), out); };
    put(be64(kHashLabel.size()));
    put(text_bytes(kHashLabel));
    put(be64(domain.size()));
    put(text_bytes(domain));
    put(be64(size));
    bytes_ = cord::ByteView(start, length);
  }
  // `bytes_` may point into this object's own `inline_`, so a copy would view the source's buffer.
  HashHead(const HashHead&) = delete;
  HashHead& operator=(const HashHead&) = delete;

  // The pieces of the whole input, `data` after the head's own.
  template <class Pieces>
  void append_to(Pieces& out, std::span<const cord::ByteView> data) const {
    // `out` must hold `kPieces + data.size()` views: the head first, then the data in order.
    out[0] = bytes_;
    std::copy(data.begin(), data.end(), out.begin() + kPieces);
  }
  static constexpr std::size_t kPieces = 1;

 private:
  // Room for every label this system hashes under.
  std::array<std::uint8_t, 96> inline_;
  cord::Bytes spilled_;
  cord::ByteView bytes_;
};

HashValue hash_value(const Sha256Digest& digest) { return HashValue{cord::CompactBytes(digest)}; }

}  // namespace

DomainHashStream::DomainHashStream(std::string_view domain, std::uint64_t size) : size_(size) {
  const HashHead head(domain, size);
  std::array<cord::ByteView, HashHead::kPieces> pieces;
  // No data yet: only the head is fed, and `update` feeds the rest.
  head.append_to(pieces, {});
  for (const cord::ByteView piece : pieces) stream_.update(piece);
}

void DomainHashStream::update(cord::ByteView piece) {
  // Counted so that `finish` can compare it with the size the head announced.
  fed_ += piece.size();
  stream_.update(piece);
}

std::optional<HashValue> DomainHashStream::finish() {
  auto digest = stream_.finish();
  // The head announced `size_` bytes: any other number makes a digest of
  // nothing that was meant.
  if (!digest || fed_ != size_) return std::nullopt;
  return hash_value(*digest);
}

HashValue domain_hash(std::string_view domain, cord::ByteView data) {
  const HashHead head(domain, data.size());
  std::array<cord::ByteView, HashHead::kPieces + 1> pieces;
  head.append_to(pieces, std::span<const cord::ByteView>(&data, 1));
  return hash_value(sha256(pieces));
}

HashValue domain_hash_of_pieces(std::string_view domain, std::span<const cord::ByteView> data) {
  std::uint64_t size = 0;
  // The total is summed first because the head carries it ahead of the data; the piece count is
  // known only at run time, hence the vector.
  for (const cord::ByteView piece : data) size += piece.size();
  const HashHead head(domain, size);
  std::vector<cord::ByteView> pieces(HashHead::kPieces + data.size());
  head.append_to(pieces, data);
  return hash_value(sha256(pieces));
}

cord::Bytes signature_transcript(std::string_view domain, cord::ByteView message) {
  cord::Bytes out;
  out.reserve(signature_transcript_head_size(domain) + message.size());
  append_length_prefixed(out, text_bytes(kSignatureLabel));
  append_length_prefixed(out, text_bytes(domain));
  append_length_prefixed(out, message);
  return out;
}

// Three 8-byte lengths plus the signature label and the domain.
std::size_t signature_transcript_head_size(std::string_view domain) {
  return 3 * 8 + kSignatureLabel.size() + domain.size();
}

namespace {

// The transcript's head, for a message of `size` bytes.
cord::Bytes signature_transcript_head(std::string_view domain, std::size_t size) {
  cord::Bytes head;
  head.reserve(signature_transcript_head_size(domain));
  append_length_prefixed(head, text_bytes(kSignatureLabel));
  append_length_prefixed(head, text_bytes(domain));
  const auto length = be64(size);
  head.insert(head.end(), length.begin(), length.end());
  return head;
}

}  // namespace

cord::Bytes signature_transcript(std::string_view domain, cord::Bytes&& message) {
  const std::size_t head_size = signature_transcript_head_size(domain);
  // Growing the buffer would hold the message twice after all.
  if (message.capacity() - message.size() < head_size) return signature_transcript(domain, cord::ByteView(message));
  const cord::Bytes head = signature_transcript_head(domain, message.size());
  message.insert(message.begin(), head.begin(), head.end());
  return std::move(message);
}

cord::ByteView signature_transcript_in_place(std::string_view domain, std::span<std::uint8_t> buffer,
                                             std::size_t offset, std::size_t size) {
  const cord::Bytes head = signature_transcript_head(domain, size);
  // The caller must leave at least the head's size before `offset`; the returned view spans the
  // head and the message, contiguous.
  std::copy(head.begin(), head.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset - head.size()));
  return buffer.subspan(offset - head.size(), head.size() + size);
}

}  // namespace morvik::core
