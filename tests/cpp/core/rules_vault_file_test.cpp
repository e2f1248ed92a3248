#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/vault_file/vault_file.hpp"
#include "cord/viewed_buffer.hpp"
#include "support/core/allocation_probe.hpp"
#include "support/core/sample_vaults.hpp"
#include "support/core/selectors.hpp"
#include "support/core/vault_factory.hpp"

namespace morvik::core::validate {
namespace {

using namespace morvik::testing;

const char* kMissingMagic = "validation failed: not a morvik vault file (missing magic prefix)";

cord::Bytes magic() { return cord::Bytes(kVaultMagic.begin(), kVaultMagic.end()); }

void append_u32(cord::Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A vault file of `count` of the smallest records there are, in canonical
// order: 16 bytes each, a body of unknown kind (a variant index of 14 or
// more), no key, no signature. `last` replaces the index of the last record.
cord::Bytes tiny_records_file(std::uint32_t count, std::optional<std::uint32_t> last = std::nullopt) {
  cord::Bytes file = magic();
  file.reserve(file.size() + 8 + std::size_t{16} * count);
  append_u32(file, 0);
  append_u32(file, count);
  for (std::uint32_t i = 0; i < count; ++i) {
    append_u32(file, 4);
    append_u32(file, i + 1 == count && last ? *last : 14 + i);
    append_u32(file, 0);
    append_u32(file, 0);
  }
  return file;
}

// Whether the set holds its records in the order VaultStore holds them,
// which validation walks.
bool in_value_order(const RecordSet& set) {
  return std::is_sorted(set.records().begin(), set.records().end(),
                        [](const HeldRecord& a, const HeldRecord& b) { return *a.record < *b.record; });
}

template <class Result>
std::string error_of(const Result& result) {
  return result ? "" : result.error().message();
}

// The error of decoding the file, which every reader of a vault file must
// agree on: those that keep the records with their bytes, only the roots,
// or nothing at all.
std::string decode_error(cord::ByteView file) {
  const std::string error = error_of(decode_vault(file));
  EXPECT_EQ(error_of(decode_vault_records(cord::Bytes(file.begin(), file.end()))), error);
  EXPECT_EQ(error_of(decode_vault_roots(file)), error);
  EXPECT_EQ(error_of(check_vault_file(file)), error);
  return error;
}

TEST(VaultFileTest, MagicComesFirst) {
  const std::string without_zero = "morvik-vault";
  const std::string other = "morvik-vaulT";
  const cord::Bytes cases[] = {
      {},
      cord::Bytes(without_zero.begin(), without_zero.end()),
      [&] {
        cord::Bytes b(without_zero.begin(), without_zero.end());
        b.resize(30, 1);
        return b;
      }(),
      [&] {
        cord::Bytes b(other.begin(), other.end());
        b.resize(30, 0);
        return b;
      }(),
      [] {
        cord::Bytes b = magic();
        b[12] = 1;
        b.resize(30, 0);
        return b;
      }(),
  };
  for (const auto& file : cases) EXPECT_EQ(decode_error(file), kMissingMagic) << file.size();
}

TEST(VaultFileTest, MagicAloneFailsInTheDecoding) {
  EXPECT_EQ(decode_error(magic()), "cord error: Unexpected end of input");
}

TEST(VaultFileTest, SizeLimitIncludesTheMagic) {
  cord::Bytes file(kMaxVaultFileBytes + 1, 0);
  // Without the magic, that is what is reported, whatever the size.
  EXPECT_EQ(decode_error(file), kMissingMagic);
  std::copy(kVaultMagic.begin(), kVaultMagic.end(), file.begin());
  EXPECT_EQ(decode_error(file), "validation failed: vault is 268435457 bytes, above the supported maximum of 268435456");
  // At the limit the size passes: an empty store and then trailing zeros.
  file.pop_back();
  EXPECT_EQ(decode_error(file), "cord error: Trailing bytes after deserialization");
}

TEST(VaultFileTest, CanonicalDecodingFailures) {
  cord::Bytes other_variant = magic();
  append_u32(other_variant, 1);
  append_u32(other_variant, 0);
  EXPECT_EQ(decode_error(other_variant), "cord error: Cord encountered unknown enum variant index 1");

  cord::Bytes trailing = tiny_records_file(2);
  trailing.push_back(0);
  EXPECT_EQ(decode_error(trailing), "cord error: Trailing bytes after deserialization");

  EXPECT_EQ(decode_error(tiny_records_file(3, 15)),
            "cord error: Cord deserialization error: Duplicate element in set");
}

TEST(VaultFileTest, RecordLimitInBothDirections) {
  const cord::Bytes at_limit = tiny_records_file(kMaxVaultRecords);
  auto decoded = decode_vault(at_limit);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(vault_records(*decoded).size(), kMaxVaultRecords);
  EXPECT_EQ(encode_vault(*decoded), at_limit);

  const char* over = "validation failed: vault carries 262145 records, above the supported maximum of 262144";
  EXPECT_EQ(decode_error(tiny_records_file(kMaxVaultRecords + 1)), over);
  const VaultRecordV1 one_more{cord::UnknownPayload{{0, 0, 0, 13}}, {}, {}};
  vault_records(*decoded).insert(one_more);
  auto encoded = encode_vault(*decoded);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().message(), over);

  auto records = decode_vault_records(at_limit).value();
  records.append_record(one_more, cord::serialize(one_more).value(), HashValue{});
  auto spliced = vault_file_pieces(records);
  ASSERT_FALSE(spliced);
  EXPECT_EQ(spliced.error().message(), over);
}

TEST(VaultFileTest, OversizedSetStillReportsAMalformedRecordFirst) {
  EXPECT_EQ(decode_error(tiny_records_file(kMaxVaultRecords + 1, 14)),
            "cord error: Cord deserialization error: Duplicate element in set");
}

TEST(VaultFileTest, EncodingIsCanonical) {
  EXPECT_EQ(encode_vault(VaultStore{}), [] {
    cord::Bytes empty = magic();
    empty.resize(empty.size() + 8, 0);
    return empty;
  }());

  TestVault vault;
  vault.add_user(2, 1);
  vault.add_user(3, 2);
  vault.add(vault.root(), unknown_kind_body());
  auto file = encode_vault(vault.store());
  ASSERT_TRUE(file);
  auto decoded = decode_vault(*file);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, vault.store());
  EXPECT_EQ(encode_vault(*decoded), file);
}

TEST(VaultFileTest, ReadersThatKeepLessKeepTheRightPart) {
  TestVault vault;
  vault.add_user(2, 1);
  vault.add(vault.root(), unknown_kind_body());
  // A second root record, of another key: roots are kept whoever signed them.
  vault.add(identity(9), vault_root_body(identity(9)));
  const cord::Bytes file = encode_vault(vault.store()).value();

  auto decoded = decode_vault_records(file);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->store(), vault.store());
  EXPECT_TRUE(in_value_order(*decoded));
  const cord::Bytes& shared = *decoded->file();
  for (std::size_t i = 0; i < decoded->size(); ++i) {
    const auto& held = decoded->records()[i];
    EXPECT_EQ(cord::Bytes(held.encoding.begin(), held.encoding.end()), cord::serialize(*held.record).value());
    EXPECT_TRUE(decoded->read_from_file(held));
    EXPECT_LE(held.encoding.data() + held.encoding.size(), shared.data() + shared.size());
    EXPECT_FALSE(decoded->hash(i));
  }

  VaultStore roots;
  for (const auto& record : vault_records(vault.store())) {
    const auto* body = record.body.known();
    if (body && std::holds_alternative<VaultRootRecordV1>(*body)) vault_records(roots).insert(record);
  }
  EXPECT_EQ(vault_records(roots).size(), 2u);
  EXPECT_EQ(decode_vault_roots(file), roots);
  EXPECT_TRUE(check_vault_file(file));
}

// Decoding puts the records in value order by keys that tell only the kind
// and an identifier's first eight bytes: records those leave tied, or that
// have no identifier, must still come out in value order.
TEST(VaultFileTest, DecodedRecordsStandInValueOrderWhereTheirKeysTie) {
  TestVault vault;
  const auto& bob = vault.add_user(2, 1);
  const auto id_of = [](std::vector<std::uint8_t> bytes) {
    return SecretId{HashValue{cord::CompactBytes(cord::Bytes(bytes.begin(), bytes.end()))}};
  };
  std::vector<SecretId> ids = {
      id_of({1, 2, 3, 4, 5, 6, 7, 8, 9}), id_of({1, 2, 3, 4, 5, 6, 7, 8, 0}), id_of({1, 2, 3, 4, 5, 6, 7, 8}),
      id_of({1, 2, 3, 4, 5, 6, 7}),       id_of({1, 2, 3, 4, 5, 6, 7, 0}),    id_of({}),
  };
  for (std::uint64_t counter : {3, 12, 7}) {
    for (const SecretId& id : ids) {
      RecordBodyV1 body = secret_body(secret({"app", "s" + std::to_string(counter)}), payload_for({}), counter);
      std::get<SecretRecordV1>(body).secret_id = id;
      vault.add(bob, body);
      std::get<SecretRecordV1>(body).selector = secret({"b"});  // a longer body of the same identifier
      vault.add(bob, body);
    }
  }
  vault.add(vault.root(), unknown_kind_body());
  vault.add(bob, unknown_kind_body());
  const cord::Bytes file = encode_vault(vault.store()).value();
  const auto decoded = decode_vault_records(file).value();
  EXPECT_TRUE(in_value_order(decoded));
  EXPECT_EQ(decoded.store(), vault.store());
}

// Grants and deletions naming one permission hold it once: alike
// appointments share one value, and a deletion its grant's when it names the
// same; any other keeps its own. The values stay those the codec reads.
TEST(VaultFileTest, GrantsAndDeletionsNamingOnePermissionHoldItOnce) {
  using Permission = cord::Boxed<GrantPermissionV1>;
  const auto keyspace = [](std::string name) { return manage_permission(prefix({"team", std::move(name)}), {kRead}); };
  TestVault vault;
  const auto& bob = vault.add_user(2, 1);
  for (std::uint8_t n = 10; n < 15; ++n) {
    vault.add(vault.root(), grant_body(id_seed(n), user_ref(bob), admin_permission(), 1));
  }
  vault.add(vault.root(), grant_body(id_seed(20), user_ref(bob), keyspace("a"), 1));
  vault.add(vault.root(), grant_body(id_seed(21), user_ref(bob), keyspace("b"), 1));
  vault.add(vault.root(), grant_deleted_body(grant_id_of(id_seed(20)), keyspace("a"), 2));
  vault.add(vault.root(), grant_deleted_body(grant_id_of(id_seed(21)), keyspace("c"), 2));
  vault.add(vault.root(), grant_deleted_body(grant_id_of(id_seed(30)), keyspace("d"), 2));
  const auto decoded = decode_vault_records(encode_vault(vault.store()).value()).value();
  EXPECT_EQ(decoded.store(), vault.store());

  std::set<const GrantPermissionV1*> appointments;
  std::map<GrantId, const Permission*> granted, deleted;
  for (const HeldRecord& held : decoded.records()) {
    if (const auto* grant = std::get_if<GrantRecordV1>(held.record->body.known())) {
      if (std::holds_alternative<grant_permission::Admin>(*grant->permission)) {
        appointments.insert(&*grant->permission);
      } else {
        granted[grant->grant_id] = &grant->permission;
      }
    } else if (const auto* deletion = std::get_if<GrantDeletedRecordV1>(held.record->body.known())) {
      deleted[deletion->grant_id] = &deletion->permission;
    }
  }
  EXPECT_EQ(appointments.size(), 1u);
  ASSERT_EQ(granted.size(), 2u);
  ASSERT_EQ(deleted.size(), 3u);
  const GrantId a = grant_id_of(id_seed(20));
  const GrantId b = grant_id_of(id_seed(21));
  const GrantId none = grant_id_of(id_seed(30));
  EXPECT_EQ(&**deleted[a], &**granted[a]);
  EXPECT_NE(&**deleted[b], &**granted[b]);
  EXPECT_FALSE(deleted[b]->borrows());
  EXPECT_FALSE(deleted[none]->borrows());
  EXPECT_EQ(**deleted[none], keyspace("d"));
}

// Grants on keyspaces of their own that set the same label conditions, or
// let their holders grant the same classes, hold those once; a copy of one
// holds its own, and outlives the set it came from.
TEST(VaultFileTest, GrantsSettingTheSameConditionsHoldThemOnce) {
  TestVault vault;
  const auto& bob = vault.add_user(2, 1);
  const auto labels = std::vector{in("env", {"dev", "prod"})};
  for (std::uint8_t n = 10; n < 16; ++n) {
    const Segments path{"team", std::to_string(n)};
    vault.add(vault.root(), grant_body(id_seed(n), user_ref(bob), write_permission(prefix(path, labels)), 1));
    vault.add(vault.root(), grant_body(id_seed(n + 10), user_ref(bob), manage_permission(prefix(path), {kRead}), 1));
  }
  const auto other = write_permission(prefix({"other"}, {equals("env", "dev")}));
  vault.add(vault.root(), grant_body(id_seed(40), user_ref(bob), other, 1));
  // Reading everything: a permission left empty, with no parts.
  vault.add(vault.root(), grant_body(id_seed(41), user_ref(bob), read_permission(any_keyspace()), 1));
  std::optional<VaultRecordV1> copy;
  {
    const auto decoded = decode_vault_records(encode_vault(vault.store()).value()).value();
    EXPECT_EQ(decoded.store(), vault.store());
    std::set<const void*> conditions, classes;
    for (const HeldRecord& held : decoded.records()) {
      const auto* grant = std::get_if<GrantRecordV1>(held.record->body.known());
      if (grant == nullptr) continue;
      if (const auto* write = std::get_if<grant_permission::Write>(&*grant->permission)) {
        conditions.insert(&*write->value.labels);
        if (grant->grant_id == grant_id_of(id_seed(12))) copy = *held.record;
      } else if (const auto* manage = std::get_if<grant_permission::Manage>(&*grant->permission)) {
        classes.insert(&*manage->grantable);
      }
    }
    EXPECT_EQ(conditions.size(), 2u);
    EXPECT_EQ(classes.size(), 1u);
  }
  ASSERT_TRUE(copy.has_value());
  const auto& grant = std::get<GrantRecordV1>(*copy->body.known());
  EXPECT_EQ(*grant.permission, write_permission(prefix({"team", "12"}, labels)));
}

// Secrets, and their deletions, that carry the same labels hold them once.
TEST(VaultFileTest, SecretsCarryingTheSameLabelsHoldThemOnce) {
  TestVault vault;
  const auto& bob = vault.add_user(2, 1);
  const std::vector<std::pair<std::string, std::string>> prod{{"env", "prod"}, {"region", "eu"}};
  for (int n = 0; n < 6; ++n) {
    vault.add(bob, secret_body(secret({"app", std::to_string(n)}, prod), payload_for({bob.user_id}), 1));
    vault.add(bob, secret_deleted_body(secret({"old", std::to_string(n)}, prod), 2));
  }
  vault.add(bob, secret_body(secret({"app", "dev"}, {{"env", "dev"}}), payload_for({bob.user_id}), 1));
  const auto decoded = decode_vault_records(encode_vault(vault.store()).value()).value();
  EXPECT_EQ(decoded.store(), vault.store());
  std::set<const void*> production;
  auto note = [&](const SecretSelectorV1& selector) {
    if (selector.labels->size() == 2) production.insert(&*selector.labels);
  };
  for (const HeldRecord& held : decoded.records()) {
    if (const auto* written = std::get_if<SecretRecordV1>(held.record->body.known())) note(written->selector);
    if (const auto* deleted = std::get_if<SecretDeletedRecordV1>(held.record->body.known())) note(deleted->selector);
  }
  // Twelve records, whose run of equal labels only the secret of dev can
  // break, once before it and once after.
  EXPECT_GE(production.size(), 1u);
  EXPECT_LE(production.size(), 3u);
}

// Decoded records' long fields lie in the file, which the records hold: a
// copy outlives the set it came from, and the file goes with the last copy.
TEST(VaultFileTest, DecodedRecordsViewTheFileAndFreeItWithTheirLastCopy) {
  const TestVault vault = sample_vault(VaultShape::Ordinary, 40);
  const cord::Bytes file = encode_vault(vault.store()).value();
  const std::size_t held = cord::viewed_buffer_count();
  std::vector<VaultRecordV1> copies;
  std::weak_ptr<const cord::Bytes> watched;
  {
    auto decoded = decode_vault_records(file).value();
    watched = decoded.file();
    const cord::ByteView bytes = *decoded.file();
    const auto in_file = [&](cord::ByteView field) {
      return field.data() >= bytes.data() && field.data() + field.size() <= bytes.data() + bytes.size();
    };
    std::size_t secrets = 0;
    for (const HeldRecord& record : decoded.records()) {
      EXPECT_TRUE(in_file(record.record->signature));
      const auto* secret = std::get_if<record_body::Secret>(record.record->body.known());
      if (secret == nullptr) continue;
      ++secrets;
      EXPECT_TRUE(in_file(secret->secret_id.hash.bytes));
      EXPECT_TRUE(in_file(secret->payload.ciphertext));
      ASSERT_FALSE(secret->payload.recipient_slots.empty());
      EXPECT_TRUE(in_file(secret->payload.recipient_slots.begin()->wrapped_key));
      copies.push_back(*record.record);
    }
    EXPECT_GT(secrets, 0u);
  }
  EXPECT_FALSE(watched.expired());
  VaultStore kept;
  for (const VaultRecordV1& record : copies) vault_records(kept).insert(record);
  for (const VaultRecordV1& record : copies) EXPECT_TRUE(vault_records(vault.store()).contains(record));
  EXPECT_EQ(decode_vault(encode_vault(kept).value()), kept);
  copies.clear();
  kept = VaultStore();
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(cord::viewed_buffer_count(), held);
}

// The file after a write is the old file with the added records spliced in:
// byte for byte what encoding the whole set gives, and the set afterwards
// views that file alone.
TEST(VaultFileTest, AddedRecordsAreSplicedInWhereEncodingPutsThem) {
  TestVault filled;
  const auto& alice = filled.add_user(2, 1);
  const auto readers = std::vector<UserId>{alice.user_id};
  for (int i = 0; i < 40; ++i) {
    filled.add(alice, secret_body(secret({"app", "s" + std::to_string(i)}), payload_for(readers), 2 + i % 5));
  }
  const VaultStore& base = filled.store();
  auto secret_record = [&](const std::string& name, std::uint64_t counter) {
    return sign(alice, secret_body(secret({"app", name}), payload_for(readers), counter));
  };
  // The shortest bodies sort first, the longest last.
  const VaultRecordV1 tiny{cord::UnknownPayload{{0, 0, 0, 99}}, {}, {}};
  const VaultRecordV1 long_handle = sign(filled.root(), vault_handle_body(std::string(5000, 'h'), 3));
  std::vector<VaultRecordV1> many;
  for (int i = 0; i < 60; ++i) many.push_back(secret_record("new" + std::to_string(i), 9));
  many.push_back(tiny);
  many.push_back(long_handle);
  many.push_back(many.front());

  const auto before_all = [](const cord::Bytes& e, const cord::Bytes& first, const cord::Bytes&) {
    return cord::encoding_less(e, first);
  };
  const auto after_all = [](const cord::Bytes& e, const cord::Bytes&, const cord::Bytes& last) {
    return cord::encoding_less(last, e);
  };
  const auto between = [](const cord::Bytes& e, const cord::Bytes& first, const cord::Bytes& last) {
    return cord::encoding_less(first, e) && cord::encoding_less(e, last);
  };
  using Place = std::function<bool(const cord::Bytes&, const cord::Bytes&, const cord::Bytes&)>;
  struct Case {
    const char* name;
    VaultStore base;
    std::vector<VaultRecordV1> added;
    // Where the first added record falls among the base's encodings; none
    // when the base is empty or nothing is added.
    Place place;
  };
  const Case cases[] = {
      {"nothing added", base, {}, {}},
      {"into an empty vault", VaultStore{}, {secret_record("only", 2)}, {}},
      {"first", base, {tiny}, before_all},
      {"last", base, {long_handle}, after_all},
      {"among the others", base, {secret_record("m", 4)}, between},
      {"a later value of a secret held", base, {secret_record("s7", 30)}, between},
      {"a record already held", base, {*vault_records(base).begin()}, {}},
      {"many at once, in no order", base, many, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cord::Bytes file = encode_vault(c.base).value();
    auto records = decode_vault_records(file).value();
    VaultStore expected_store = c.base;
    for (const VaultRecordV1& record : c.added) {
      cord::Bytes encoding = cord::serialize(record).value();
      if (c.place) {
        std::vector<cord::Bytes> held;
        for (const auto& h : records.records()) held.emplace_back(h.encoding.begin(), h.encoding.end());
        std::sort(held.begin(), held.end(), cord::encoding_less);
        EXPECT_TRUE(c.place(encoding, held.front(), held.back()));
      }
      const HashValue hash = kCrypto.hash(kRecordHashLabel, encoding);
      const bool new_to_the_set = vault_records(expected_store).insert(record);
      EXPECT_EQ(records.append_record(record, std::move(encoding), hash), !new_to_the_set);
    }
    const cord::Bytes expected = encode_vault(expected_store).value();
    EXPECT_TRUE(in_value_order(records));
    // A hash is known for each added record and for no record only decoded,
    // each beside its own record.
    for (std::size_t i = 0; i < records.size(); ++i) {
      const auto& held = records.records()[i];
      ASSERT_EQ(records.hash(i) != nullptr, !records.read_from_file(held));
      if (records.hash(i)) {
        EXPECT_EQ(*records.hash(i), kCrypto.hash(kRecordHashLabel, held.encoding));
      }
    }

    // The same records added in one batch to a set whose hashes are all
    // known: the same file, and every hash still beside its record.
    auto batch = decode_vault_records(file).value();
    ASSERT_TRUE(batch.hash_records(kCrypto));
    std::vector<AddedRecord> added;
    for (const VaultRecordV1& record : c.added) {
      cord::Bytes encoding = cord::serialize(record).value();
      HashValue hash = kCrypto.hash(kRecordHashLabel, encoding);
      added.push_back(AddedRecord{record, std::move(encoding), std::move(hash)});
    }
    const std::size_t new_records = vault_records(expected_store).size() - vault_records(c.base).size();
    EXPECT_EQ(batch.append_records(std::move(added)), c.added.size() - new_records);
    EXPECT_EQ(batch.store(), expected_store);
    EXPECT_TRUE(in_value_order(batch));
    for (std::size_t i = 0; i < batch.size(); ++i) {
      ASSERT_TRUE(batch.hash(i));
      EXPECT_EQ(*batch.hash(i), kCrypto.hash(kRecordHashLabel, batch.records()[i].encoding));
    }
    EXPECT_EQ(vault_file_pieces(batch).value().joined(), expected);

    auto spliced = vault_file_pieces(records);
    ASSERT_TRUE(spliced) << spliced.error().message();
    EXPECT_EQ(spliced->joined(), expected);
    // Past the header, each piece lies where the set holds the bytes: in the
    // decoded file, or as an added record's own encoding.
    const cord::ByteView in_file(*records.file());
    for (const cord::ByteView piece : spliced->views().subspan(1)) {
      const bool from_file = piece.data() >= in_file.data() && piece.data() + piece.size() <= in_file.data() + in_file.size();
      const bool added_record = std::ranges::any_of(records.records(), [&](const HeldRecord& held) {
        return !records.read_from_file(held) && held.encoding.data() == piece.data() &&
               held.encoding.size() == piece.size();
      });
      EXPECT_TRUE(from_file || added_record);
    }
    // Written again from its decoding, and from records that no file holds.
    const auto reread = decode_vault_records(spliced->joined()).value();
    EXPECT_EQ(reread.store(), expected_store);
    EXPECT_EQ(vault_file_pieces(reread).value().joined(), expected);
    EXPECT_EQ(vault_file_pieces(RecordSet::of(expected_store).value()).value().joined(), expected);
  }
}

// Decoded, a 16-byte record takes some 300 bytes: a set of them beyond the
// record limit would cost many times the file it came from.
TEST(VaultFileTest, ManyTinyRecordsDoNotInflateMemory) {
  const cord::Bytes file = tiny_records_file(kMaxVaultRecords + 1);
  AllocationProbe probe;
  EXPECT_EQ(decode_error(file),
            "validation failed: vault carries 262145 records, above the supported maximum of 262144");
  EXPECT_LE(probe.peak_bytes(), 2 * file.size());
}

// A sequence's count is only a claim: what is reserved for it is bounded by
// the bytes that follow, not only by a fixed cap.
TEST(VaultFileTest, ACountBeyondTheInputReservesNothingLarge) {
  cord::Bytes input;
  append_u32(input, 16'777'216);
  input.insert(input.end(), {1, 2, 3});
  AllocationProbe probe;
  EXPECT_FALSE(cord::deserialize<std::vector<VaultRecordV1>>(input));
  EXPECT_LE(probe.peak_bytes(), 8 * sizeof(VaultRecordV1));
}

}  // namespace
}  // namespace morvik::core::validate
