// A ratchet file's elements are read in one pass where that pass accepts
// them, and by the generic codec otherwise. Checked against the generic
// codec alone, the reference, on every kind of element, intact, cut short
// and damaged: the same value, the same bytes consumed, the same error.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/ratchet_records.hpp"
#include "model_fixtures.hpp"

namespace morvik::core {
namespace {

using namespace model_test;
using Element = cord::Evolving<RatchetRecordV1>;

struct ElementOutcome {
  std::optional<Element> element;
  std::string error;
  std::size_t left = 0;
  bool operator==(const ElementOutcome&) const = default;
};

template <class Read>
ElementOutcome outcome_of(cord::ByteView input, Read read) {
  cord::CordDeserializer d(input);
  auto element = read(d);
  if (!element) return {std::nullopt, element.error().message(), 0};
  return {std::move(*element), "", d.remaining().size()};
}

ElementOutcome as_read(cord::ByteView input) {
  return outcome_of(input, [](cord::CordDeserializer& d) { return cord::read<Element>(d); });
}

ElementOutcome as_the_reference_reads(cord::ByteView input) {
  return outcome_of(input, [](cord::CordDeserializer& d) { return cord::DefaultCodec<Element>::read(d); });
}

// Every kind, with and without an origin, texts beyond ASCII, and an
// element of a kind no reader knows; each followed by more bytes, as in a
// file.
std::vector<cord::Bytes> every_kind() {
  const GroupMemberIdInputV1 member{id_of<GroupId>(3), PrincipalRefV1{id_of<UserId>(4)}};
  const std::vector<Element> elements{
      Element(RatchetRecordV1{UserRatchetRecordV1{id_of<UserId>(1), 5}}),
      Element(RatchetRecordV1{UserHandleRatchetRecordV1{id_of<UserHandleId>(1), 7, ""}}),
      Element(RatchetRecordV1{UserHandleRatchetRecordV1{id_of<UserHandleId>(2), 7, "zoë"}}),
      Element(RatchetRecordV1{VaultHandleRatchetRecordV1{id_of<VaultHandleId>(1), 7, "prod"}}),
      Element(RatchetRecordV1{GroupRatchetRecordV1{id_of<GroupId>(1), 2}}),
      Element(RatchetRecordV1{GroupMemberRatchetRecordV1{id_of<GroupMemberId>(1), 7, std::nullopt}}),
      Element(RatchetRecordV1{GroupMemberRatchetRecordV1{id_of<GroupMemberId>(2), 7, member}}),
      Element(RatchetRecordV1{GrantRatchetRecordV1{id_of<GrantId>(1), 9}}),
      Element(RatchetRecordV1{SecretRatchetRecordV1{id_of<SecretId>(1), 7, {}}}),
      Element(RatchetRecordV1{SecretRatchetRecordV1{id_of<SecretId>(2), 7, {{"app", "db"}, {{"env", "prød"}}}}}),
      Element(RatchetRecordV1{EntryPointRatchetRecordV1{id_of<UserId>(1), 3}}),
      Element(RatchetRecordV1{ratchet_record::FormatVersion{1}}),
      Element(RatchetRecordV1{TrustedRootRatchetRecordV1{HashValue{filled(32, 9)}}}),
      Element(cord::UnknownPayload{cord::Bytes{0, 0, 0, 10, 1, 2}}),
  };
  std::vector<cord::Bytes> encodings;
  for (const Element& element : elements) {
    cord::Bytes bytes = cord::serialize(element).value();
    bytes.insert(bytes.end(), {0, 0, 0, 1});
    encodings.push_back(std::move(bytes));
  }
  return encodings;
}

TEST(OnePassRatchetElements, EveryKindReadsAsTheReferenceReadsIt) {
  for (const cord::Bytes& input : every_kind()) {
    const ElementOutcome read = as_read(input);
    ASSERT_TRUE(read.element.has_value()) << read.error;
    EXPECT_EQ(read.left, 4u);
    EXPECT_EQ(read, as_the_reference_reads(input));
  }
}

// Cut short at every length, and each byte changed in the ways that reach
// every test a reader makes: lengths past the input, unknown variants,
// option tags, texts that are not UTF-8 or not in NFC.
TEST(OnePassRatchetElements, DamagedElementsReadAsTheReferenceReadsThem) {
  std::size_t declined = 0;
  for (const cord::Bytes& input : every_kind()) {
    for (std::size_t cut = 0; cut < input.size(); ++cut) {
      const cord::ByteView part = cord::ByteView(input).first(cut);
      ASSERT_EQ(as_read(part), as_the_reference_reads(part)) << "cut at " << cut;
    }
    for (std::size_t at = 0; at < input.size(); ++at) {
      for (const std::uint8_t value : {0x00, 0x01, 0x02, 0x0B, 0x7F, 0x80, 0xCC, 0xFF}) {
        cord::Bytes damaged = input;
        if (damaged[at] == value) continue;
        damaged[at] = value;
        const ElementOutcome reference = as_the_reference_reads(damaged);
        ASSERT_EQ(as_read(damaged), reference) << "byte " << at << " set to " << int{value};
        declined += reference.element ? 0 : 1;
      }
    }
  }
  EXPECT_GT(declined, 0u);
}

}  // namespace
}  // namespace morvik::core
