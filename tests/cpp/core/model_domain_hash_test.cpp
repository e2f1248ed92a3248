#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/domain_hash.hpp"
#include "core/sha256.hpp"
#include "model_fixtures.hpp"

namespace morvik::core {
namespace {

using namespace model_test;

cord::ByteView text(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

TEST(ModelDomainHashTest, EmptyDomainAndDataHashTheThirtyEightBytePrefix) {
  // SHA-256 of 000000000000000e "morvik.hash.v1" and sixteen zero bytes.
  EXPECT_EQ(to_hex(domain_hash("", {}).bytes), "9c497c79d6eb9092e3b50a01608d674de2daa1aac2ecea47e1a59bdb9ccceca8");
}

TEST(ModelDomainHashTest, LengthsBindTheBoundaryBetweenDomainAndData) {
  EXPECT_NE(domain_hash("morvik.user.v1", text("x")), domain_hash("morvik.user.v", text("1x")));
  EXPECT_NE(domain_hash("ab", {}), domain_hash("a", text("b")));
}

// The input is laid out in one buffer before the data when the domain is
// short, and in one made for it when it is long: either way the hash is
// SHA-256 of the layout.
TEST(ModelDomainHashTest, ShortAndLongDomainsHashTheirLayout) {
  const auto be64 = [](std::uint64_t value) {
    std::string out(8, '\0');
    for (int i = 7; i >= 0; --i, value >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
    return out;
  };
  for (const std::size_t length : {0u, 21u, 58u, 59u, 300u}) {
    const std::string domain(length, 'd');
    const std::string layout = be64(14) + "morvik.hash.v1" + be64(length) + domain + be64(4) + "data";
    const cord::ByteView whole[] = {text(layout)};
    const Sha256Digest digest = sha256(whole);
    EXPECT_EQ(domain_hash(domain, text("data")).bytes, cord::CompactBytes(cord::Bytes(digest.begin(), digest.end())))
        << length;
  }
}

// Data in pieces hashes as the same bytes in one: however it is split,
// empty pieces included, and with no piece at all for no data.
TEST(ModelDomainHashTest, DataInPiecesHashesAsItsBytes) {
  const std::vector<std::vector<std::string_view>> splits = {
      {}, {""}, {"abcdefgh"}, {"abc", "defgh"}, {"", "a", "", "bcdefg", "h"}};
  for (const auto& split : splits) {
    std::string joined;
    std::vector<cord::ByteView> pieces;
    for (const std::string_view piece : split) {
      joined += piece;
      pieces.push_back(text(piece));
    }
    SCOPED_TRACE(joined);
    EXPECT_EQ(domain_hash_of_pieces("morvik.test.v1", pieces), domain_hash("morvik.test.v1", text(joined)));
    // Fed a piece at a time, as a file is hashed while it is written.
    DomainHashStream stream("morvik.test.v1", joined.size());
    for (const cord::ByteView piece : pieces) stream.update(piece);
    EXPECT_EQ(stream.finish(), domain_hash("morvik.test.v1", text(joined)));
  }
}

// The head names the length of the data before the data: a stream fed more
// or fewer bytes than it announced has no hash to give.
TEST(ModelDomainHashTest, AStreamFedOtherThanItsAnnouncedLengthGivesNoHash) {
  for (const std::string_view fed : {"abcdefg", "abcdefghi", ""}) {
    DomainHashStream stream("morvik.test.v1", 8);
    stream.update(text(fed));
    EXPECT_EQ(stream.finish(), std::nullopt) << fed;
  }
}

TEST(ModelDomainHashTest, SignatureTranscriptLayout) {
  const auto transcript = signature_transcript("morvik.signed.v1", hex("0102"));
  EXPECT_EQ(to_hex(transcript), "0000000000000013" + to_hex(text("morvik.signature.v1")) + "0000000000000010" +
                                    to_hex(text("morvik.signed.v1")) + "0000000000000002" + "0102");
  EXPECT_EQ(transcript.size(), 43u + 16u + 2u);
}

// A message handed over whole gives the same bytes, made in its own buffer
// when that has room for the head.
TEST(ModelDomainHashTest, SignatureTranscriptOfAMessageBufferIsTheSame) {
  const std::string_view domain = "morvik.signed.v1";
  for (const std::size_t room : {std::size_t{0}, signature_transcript_head_size(domain) - 1,
                                 signature_transcript_head_size(domain), std::size_t{100}}) {
    for (const cord::Bytes& message : {hex(""), hex("0102")}) {
      cord::Bytes buffer;
      buffer.reserve(message.size() + room);
      buffer.assign(message.begin(), message.end());
      const std::uint8_t* const storage = buffer.data();
      const auto transcript = signature_transcript(domain, std::move(buffer));
      EXPECT_EQ(transcript, signature_transcript(domain, cord::ByteView(message))) << room;
      if (room >= signature_transcript_head_size(domain)) {
        EXPECT_EQ(transcript.data(), storage) << room;
      }
    }
  }
}

}  // namespace
}  // namespace morvik::core
