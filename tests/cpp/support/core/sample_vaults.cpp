#include "support/core/sample_vaults.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/domain_hash.hpp"
#include "core/validate/work_limit.hpp"
#include "core/vault_file/vault_file.hpp"

namespace morvik::testing {
namespace {

std::size_t record_count(const TestVault& vault) { return core::vault_records(vault.store()).size(); }

// An identifier seed of any number, beyond the 256 of `id_seed`.
core::IdSeed numbered_seed(std::uint32_t n, std::uint8_t fill) {
  cord::Bytes bytes(32, fill);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
  return core::IdSeed{std::move(bytes)};
}

TestVault ordinary(std::size_t total) {
  TestVault vault;
  // The factory's identities come from one seed byte, which caps the users.
  const std::size_t user_count = std::clamp<std::size_t>(total / 50, 4, 250);
  std::vector<const crypto::Identity*> users;
  for (std::size_t i = 0; i < user_count; ++i) users.push_back(&vault.add_user(static_cast<std::uint8_t>(2 + i), 1));
  std::uint8_t seed = 1;
  for (std::size_t i = 0; i < users.size(); ++i, ++seed) {
    const auto keyspace = prefix({"team" + std::to_string(i)});
    vault.add(vault.root(), grant_body(id_seed(seed), user_ref(*users[i]), write_permission(keyspace), 2));
  }
  const auto group = id_seed(255);
  vault.add(vault.root(), group_body(group, "everyone", 2));
  for (const auto* user : users) vault.add(vault.root(), group_member_body(group_id_of(group), user_ref(*user), 2));
  const core::PrincipalRefV1 everyone = core::principal_ref::Group{group_id_of(group)};
  vault.add(vault.root(), grant_body(id_seed(254), everyone, read_permission(prefix({"shared"})), 2));
  // A few deletions: a grant, a user, secrets.
  vault.add(vault.root(), grant_deleted_body(grant_id_of(id_seed(1)), write_permission(prefix({"team0"})), 3));
  vault.add(vault.root(), user_deleted_body(users.back()->user_id, 3));

  for (std::size_t i = 0; record_count(vault) < total; ++i) {
    const std::size_t owner = 1 + i % (users.size() - 2);
    const auto selector = secret({"team" + std::to_string(owner), "s" + std::to_string(i)});
    if (i % 997 == 5) {
      vault.add(*users[owner], secret_deleted_body(selector, 10));
    } else {
      const auto& reader = *users[(owner + 1) % users.size()];
      vault.add(*users[owner],
                secret_body(selector, payload_for({users[owner]->user_id, reader.user_id, vault.root_user_id()}),
                            4 + i % 5));
    }
  }
  return vault;
}

// The bucket a table of record hashes sized for `count` records would put
// `hash` in: its first eight bytes, big-endian, modulo the bucket count.
std::uint64_t leading_word(const core::HashValue& hash) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < 8; ++i) word = (word << 8) | hash.bytes[i];
  return word;
}

// Varies the first eight signature bytes until the record hash lands in
// bucket 0 of `buckets`.
core::VaultRecordV1 ground(core::VaultRecordV1 record, std::uint64_t buckets) {
  cord::Bytes encoding = cord::serialize(record).value();
  const std::size_t at = encoding.size() - record.signature.size();
  for (std::uint64_t attempt = 0;; ++attempt) {
    for (int i = 0; i < 8; ++i) encoding[at + i] = static_cast<std::uint8_t>(attempt >> (8 * i));
    if (leading_word(kCrypto.hash(core::kRecordHashLabel, encoding)) % buckets == 0) break;
  }
  record.signature = cord::CompactBytes(encoding.begin() + static_cast<std::ptrdiff_t>(at), encoding.end());
  return record;
}

TestVault ground_hash_bucket(std::size_t total) {
  TestVault vault;
  const std::size_t count = std::max<std::size_t>(total, 2) - 1;
  std::unordered_set<int> sized;
  sized.reserve(count + 1);
  const std::uint64_t buckets = sized.bucket_count();
  // Signed by a key no user of the vault holds: nothing checks them before
  // they are hashed.
  const auto stranger = identity(200);
  std::vector<core::VaultRecordV1> records;
  for (std::size_t i = 0; i < count; ++i) records.push_back(sign(stranger, vault_handle_body("h" + std::to_string(i), 1)));
  // Grinding costs about `buckets` hashes a record: spread it.
  const std::size_t workers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  for (std::size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      for (std::size_t i = w; i < records.size(); i += workers) records[i] = ground(std::move(records[i]), buckets);
    });
  }
  for (auto& thread : threads) thread.join();
  for (auto& record : records) vault.add(std::move(record));
  return vault;
}

TestVault revoked_grants(std::size_t total) {
  TestVault vault;
  const auto& manager = vault.add_user(2, 1);
  const auto& reader = vault.add_user(3, 1);
  vault.add(vault.root(), grant_body(id_seed(1), user_ref(manager), manage_permission(prefix({"app"}), {kRead}), 2));
  for (std::uint32_t n = 0; record_count(vault) + 1 < total; ++n) {
    const auto permission = read_permission(prefix({"app", std::to_string(n)}));
    const auto seed = numbered_seed(n, 0xA1);
    vault.add(manager, grant_body(seed, user_ref(reader), permission, 3 + 2 * std::uint64_t{n}));
    vault.add(manager, grant_deleted_body(grant_id_of(seed), permission, 4 + 2 * std::uint64_t{n}));
  }
  return vault;
}

TestVault delegation_chain_deletions(std::size_t total) {
  constexpr std::uint8_t kDepth = 60;
  TestVault vault;
  const crypto::Identity* appointer = &vault.root();
  for (std::uint8_t level = 0; level < kDepth; ++level) {
    const auto& admin = vault.add_user(static_cast<std::uint8_t>(2 + level), 1);
    vault.add(*appointer, grant_body(id_seed(level), user_ref(admin), admin_permission(), 2));
    appointer = &admin;
  }
  const auto& reader = vault.add_user(100, 1);
  for (std::uint32_t n = 0; record_count(vault) + 1 < total; ++n) {
    const auto permission = read_permission(prefix({"app", std::to_string(n)}));
    const auto seed = numbered_seed(n, 0xB2);
    vault.add(*appointer, grant_body(seed, user_ref(reader), permission, 3));
    vault.add(*appointer, grant_deleted_body(grant_id_of(seed), permission, 4));
  }
  return vault;
}

// Grants `count` appointments of one administrator, each written `times`
// times, then has it revoke all but the last, lowest in last-writer-wins
// order first.
TestVault revoked_appointments(std::size_t total, std::uint32_t times) {
  TestVault vault;
  const auto& admin = vault.add_user(2, 1);
  const std::size_t each = times + 1;
  const std::uint32_t count = static_cast<std::uint32_t>(std::max<std::size_t>(total, 3 * each) / each - 1);
  for (std::uint32_t n = 0; n < count; ++n) {
    for (std::uint32_t written = 1; written <= times; ++written) {
      vault.add(vault.root(), grant_body(numbered_seed(n, 0xD5), user_ref(admin), admin_permission(), written));
    }
  }
  for (std::uint32_t n = 0; record_count(vault) < total && n + 1 < count; ++n) {
    vault.add(admin, grant_deleted_body(grant_id_of(numbered_seed(n, 0xD5)), admin_permission(), times + 1 + n));
  }
  return vault;
}

// Administrator X, appointed by the root, signs read grants to Z. At each
// flip, X revokes its own appointment (X holds it until then) and the root
// deletes the user V blocking W's appointment, letting W in, whose
// appointment of X has a higher counter than X's revocation. The flips
// alternate in last-writer-wins order, so each deletion is applied under
// the state the previous one left. Identities cap the flips at 100.
TestVault flip_flop(std::size_t total, std::uint32_t flips) {
  TestVault vault;
  const auto& x = vault.add_user(2, 1);
  const auto& z = vault.add_user(3, 1);
  const auto appointment = numbered_seed(0, 0xF1);
  vault.add(vault.root(), grant_body(appointment, user_ref(x), admin_permission(), 1));
  for (std::uint32_t i = 1; i <= flips; ++i) {
    const auto& v = vault.add_user(static_cast<std::uint8_t>(2 + 2 * i), 1);
    const auto& w = vault.add_user(static_cast<std::uint8_t>(3 + 2 * i), 1);
    const auto w_seed = numbered_seed(i, 0xF4);
    vault.add(vault.root(), grant_body(numbered_seed(i, 0xF3), user_ref(v), admin_permission(), 1));
    vault.add(vault.root(), grant_body(w_seed, user_ref(w), admin_permission(), 1));
    // Outranks W's appointment for as long as V stands.
    vault.add(v, grant_body(w_seed, user_ref(w), read_permission(prefix({"w"})), 2));
    vault.add(w, grant_body(appointment, user_ref(x), admin_permission(), 2 * std::uint64_t{i} + 1));
    vault.add(x, grant_deleted_body(grant_id_of(appointment), admin_permission(), 2 * std::uint64_t{i}));
    vault.add(vault.root(), user_deleted_body(v.user_id, 2 * std::uint64_t{i} + 1));
  }
  for (std::uint32_t n = 0; record_count(vault) < total; ++n) {
    vault.add(x, grant_body(numbered_seed(n, 0xF2), user_ref(z), read_permission(prefix({"app", std::to_string(n)})), 1));
  }
  return vault;
}

// As many flips as take a history far past the deletion work limit.
std::uint32_t flips_past_the_limit(std::size_t total) {
  return static_cast<std::uint32_t>(std::clamp<std::size_t>(total / 20, 1, 100));
}

// As many flips as take a history to about nine tenths of the deletion
// work limit, and below it: each flip resolves again every grant X signed,
// about ten units a record.
std::uint32_t flips_near_the_limit(std::size_t total) {
  const std::uint64_t per_flip = 102 * std::uint64_t{std::max<std::size_t>(total, 1)} / 10;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
      95 * core::validate::deletion_work_limit(total) / (100 * per_flip), 1, 100));
}

TestVault groups_times_grants(std::size_t total) {
  TestVault vault;
  const std::uint32_t each = static_cast<std::uint32_t>(std::max<std::size_t>(total / 3, 1));
  const auto top = numbered_seed(0, 0xC3);
  vault.add(vault.root(), group_body(top, "top", 1));
  const core::PrincipalRefV1 top_ref = core::principal_ref::Group{group_id_of(top)};
  for (std::uint32_t n = 0; n < each; ++n) {
    vault.add(vault.root(), grant_body(numbered_seed(n, 0xC4), top_ref,
                                       read_permission(prefix({"app", std::to_string(n)})), 2));
  }
  for (std::uint32_t n = 1; record_count(vault) + 1 < total; ++n) {
    const auto group = numbered_seed(n, 0xC3);
    vault.add(vault.root(), group_body(group, "g" + std::to_string(n), 1));
    vault.add(vault.root(), group_member_body(group_id_of(top), core::principal_ref::Group{group_id_of(group)}, 2));
  }
  return vault;
}

std::string numbered(const char* stem, std::uint32_t n) { return stem + std::to_string(n); }

// The `n`th of four kinds of narrow write keyspace, and a secret close to it
// that it does not admit.
core::KeyspaceSelectorV1 narrow_keyspace(std::uint32_t n) {
  switch (n % 4) {
    case 0: return exact({"svc", numbered("p", n)}, {in("env", {numbered("a", n), numbered("b", n), numbered("c", n)})});
    case 1: return prefix({"svc", numbered("q", n)}, {equals("tier", numbered("t", n))});
    case 2: return exact({"svc", "db"}, {equals("env", numbered("e", n)), present("owner")});
    default: {
      Segments path{"deep"};
      for (int level = 0; level < 24; ++level) path.push_back(numbered("level", static_cast<std::uint32_t>(level)));
      path.push_back(numbered("r", n));
      return prefix(std::move(path));
    }
  }
}

core::SecretSelectorV1 missed_secret(std::uint32_t n) {
  switch (n % 4) {
    case 0: return secret({"svc", numbered("p", n)}, {{"env", numbered("z", n)}});
    case 1: return secret({"svc", numbered("q", n), "x"}, {{"tier", "none"}});
    case 2: return secret({"svc", "db"}, {{"env", numbered("e", n)}, {"zone", "z"}});
    default: {
      Segments path{"deep"};
      for (int level = 0; level < 24; ++level) path.push_back(numbered("level", static_cast<std::uint32_t>(level)));
      path.push_back(numbered("s", n));
      return secret(std::move(path));
    }
  }
}

TestVault narrow_write_grants(std::size_t total) {
  TestVault vault;
  const auto& service = vault.add_user(2, 1);
  const std::uint32_t each = static_cast<std::uint32_t>(std::max<std::size_t>(total / 2, 4));
  for (std::uint32_t n = 0; n < each; ++n) {
    vault.add(vault.root(), grant_body(numbered_seed(n, 0xE1), user_ref(service), write_permission(narrow_keyspace(n)), 2));
  }
  for (std::uint32_t n = 0; record_count(vault) < total; ++n) {
    const auto selector = missed_secret(n);
    if (n % 5 == 4) {
      vault.add(service, secret_deleted_body(selector, 3));
    } else {
      vault.add(service, secret_body(selector, payload_for({service.user_id}), 3));
    }
  }
  return vault;
}

// A manager holding half as many manage grants for read grants as records,
// over the keyspaces `managed(n)`, that signs the permissions `granted(n)`
// to a reader; the grants' seeds are numbered with `seed` and the next.
template <class Managed, class Granted>
TestVault manager_granting(std::size_t total, std::uint8_t seed, Managed managed, Granted granted) {
  TestVault vault;
  const auto& manager = vault.add_user(2, 1);
  const auto& reader = vault.add_user(3, 1);
  const std::uint32_t each = static_cast<std::uint32_t>(std::max<std::size_t>(total / 2, 4));
  for (std::uint32_t n = 0; n < each; ++n) {
    vault.add(vault.root(),
              grant_body(numbered_seed(n, seed), user_ref(manager), manage_permission(managed(n), {kRead}), 2));
  }
  for (std::uint32_t n = 0; record_count(vault) < total; ++n) {
    const auto grant = numbered_seed(n, static_cast<std::uint8_t>(seed + 1));
    vault.add(manager, grant_body(grant, user_ref(reader), granted(n), 3));
  }
  return vault;
}

TestVault manage_grants_times_grants(std::size_t total) {
  return manager_granting(
      total, 0xE2, [](std::uint32_t n) { return prefix({"app", numbered("m", n)}, {in("env", {"dev", "prod"})}); },
      [](std::uint32_t n) {
        // Odd ones fall within the manage grant of the same number, even
        // ones within none.
        return read_permission(n % 2 ? prefix({"app", numbered("m", n), "sub"}, {equals("env", "prod")})
                                     : prefix({"app", numbered("x", n)}, {equals("env", "prod")}));
      });
}

// A user in a quarter as many groups as records, each group holding a write
// grant; nested, each group is a member of the next and the user of the
// first. The user then writes secrets no grant admits.
TestVault groups_times_secrets(std::size_t total, bool nested) {
  TestVault vault;
  const auto& user = vault.add_user(2, 1);
  const std::uint32_t count = static_cast<std::uint32_t>(std::max<std::size_t>(total / 4, 2));
  for (std::uint32_t n = 0; n < count; ++n) {
    const auto group = numbered_seed(n, 0xE4);
    const core::PrincipalRefV1 group_ref = core::principal_ref::Group{group_id_of(group)};
    vault.add(vault.root(), group_body(group, numbered("g", n), 1));
    vault.add(vault.root(), grant_body(numbered_seed(n, 0xE5), group_ref, write_permission(prefix({numbered("g", n)})), 2));
    const core::PrincipalRefV1 member =
        !nested ? user_ref(user)
        : n == 0 ? user_ref(user)
                 : core::PrincipalRefV1(core::principal_ref::Group{group_id_of(numbered_seed(n - 1, 0xE4))});
    vault.add(vault.root(), group_member_body(group_id_of(group), member, 2));
  }
  for (std::uint32_t n = 0; record_count(vault) < total; ++n) {
    vault.add(user, secret_body(secret({"other", numbered("s", n)}), payload_for({user.user_id}), 3));
  }
  return vault;
}

// The first `depth` segments of the long path the shape below writes on.
Segments long_path(std::uint32_t depth) {
  Segments path;
  for (std::uint32_t d = 0; d < depth; ++d) path.push_back(numbered("p", d));
  return path;
}

constexpr std::uint32_t kLongPathDepth = 32;
constexpr std::uint32_t kLongPathLabels = 32;

// A secret deep on the long path, with every label the grants name.
core::SecretSelectorV1 deep_secret(const std::string& leaf) {
  Segments path = long_path(kLongPathDepth);
  path.push_back(leaf);
  std::vector<std::pair<std::string, std::string>> labels;
  for (std::uint32_t n = 0; n < kLongPathLabels; ++n) labels.emplace_back(numbered("l", n), "v");
  std::sort(labels.begin(), labels.end());
  return secret(std::move(path), std::move(labels));
}

TestVault long_paths_many_labels(std::size_t total) {
  TestVault vault;
  const auto& service = vault.add_user(2, 1);
  std::uint32_t seed = 0;
  for (std::uint32_t depth = 1; depth <= kLongPathDepth; ++depth) {
    for (const auto& label : {equals(numbered("l", depth % kLongPathLabels), "w"), present("m")}) {
      vault.add(vault.root(), grant_body(numbered_seed(seed++, 0xE6), user_ref(service),
                                         write_permission(prefix(long_path(depth), {label})), 2));
    }
  }
  for (std::uint32_t n = 0; record_count(vault) < total; ++n) {
    vault.add(service, secret_body(deep_secret(numbered("s", n)), payload_for({service.user_id}), 3));
  }
  return vault;
}

// A group with about 200 members holding half as many write grants as
// records, each made by `keyspace(n)`; the first member writes `missed(n)`.
template <class Keyspace, class Missed>
TestVault group_bucket(std::size_t total, Keyspace keyspace, Missed missed) {
  TestVault vault;
  const auto group = numbered_seed(0, 0xE7);
  vault.add(vault.root(), group_body(group, "bucket", 1));
  const core::PrincipalRefV1 group_ref = core::principal_ref::Group{group_id_of(group)};
  const std::size_t members = std::clamp<std::size_t>(total / 40, 2, 200);
  std::vector<const crypto::Identity*> users;
  for (std::size_t i = 0; i < members; ++i) {
    users.push_back(&vault.add_user(static_cast<std::uint8_t>(2 + i), 1));
    vault.add(vault.root(), group_member_body(group_id_of(group), user_ref(*users.back()), 2));
  }
  const std::uint32_t grants = static_cast<std::uint32_t>(std::max<std::size_t>(total / 2, 4));
  for (std::uint32_t n = 0; n < grants; ++n) {
    vault.add(vault.root(), grant_body(numbered_seed(n, 0xE8), group_ref, write_permission(keyspace(n)), 2));
  }
  for (std::uint32_t n = 0; record_count(vault) < total; ++n) {
    vault.add(*users.front(), secret_body(missed(n), payload_for({users.front()->user_id}), 3));
  }
  return vault;
}

core::SecretSelectorV1 bucket_secret(const std::string& leaf) {
  return secret({"svc", leaf}, {{"env", "prod"}, {"tier", "none"}});
}

TestVault second_matcher_bucket(std::size_t total) {
  return group_bucket(
      total, [](std::uint32_t n) { return prefix({"svc"}, {equals("env", "prod"), equals("tier", numbered("t", n))}); },
      [](std::uint32_t n) { return bucket_secret(numbered("s", n)); });
}

core::SecretSelectorV1 absent_secret(const std::string& leaf) {
  return secret({"svc", leaf}, {{"z0", "1"}, {"z1", "1"}});
}

TestVault absent_only_keyspaces(std::size_t total) {
  return group_bucket(
      total, [](std::uint32_t n) { return prefix({"svc"}, {absent(numbered("a", n)), absent(numbered("z", n % 2))}); },
      [](std::uint32_t n) { return absent_secret(numbered("s", n)); });
}

constexpr std::uint32_t kInValues = 64;

// 64 shared values and one of its own, ascending.
Segments long_in_list(std::uint32_t n) {
  Segments values;
  for (std::uint32_t v = 0; v < kInValues; ++v) values.push_back(numbered("v", 1000 + v));
  values.push_back(numbered("w", n));
  return values;
}

TestVault long_in_lists(std::size_t total) {
  return manager_granting(
      total, 0xE9, [](std::uint32_t n) { return prefix({"app"}, {in("env", long_in_list(n))}); },
      [](std::uint32_t n) {
        // Within every manage grant, but of a class none of them hands on.
        const auto value = numbered("v", 1000 + n % kInValues);
        return write_permission(prefix({"app", numbered("x", n)}, {equals("env", value)}));
      });
}

constexpr std::uint32_t kCombinedGroups = 16;

TestVault group_combinations(std::size_t total) {
  TestVault vault;
  std::vector<core::GroupId> groups;
  for (std::uint32_t g = 0; g < kCombinedGroups; ++g) {
    const auto seed = numbered_seed(g, 0xEB);
    vault.add(vault.root(), group_body(seed, numbered("g", g), 1));
    groups.push_back(group_id_of(seed));
  }
  const std::uint32_t each = static_cast<std::uint32_t>(std::max<std::size_t>(total / 4 / kCombinedGroups, 1));
  for (std::uint32_t g = 0; g < kCombinedGroups; ++g) {
    for (std::uint32_t n = 0; n < each; ++n) {
      vault.add(vault.root(), grant_body(numbered_seed(g * each + n, 0xEC), core::principal_ref::Group{groups[g]},
                                         write_permission(prefix({numbered("g", g), numbered("p", n)})), 2));
    }
  }
  // Each user in the groups of the set bits of a distinct 16-bit number
  // with eight of them set.
  std::vector<std::pair<const crypto::Identity*, std::vector<std::uint32_t>>> users;
  const std::size_t wanted = std::clamp<std::size_t>(total / 50, 2, 200);
  for (std::uint32_t bits = 0; bits < (1u << kCombinedGroups) && users.size() < wanted; ++bits) {
    if (std::popcount(bits) != kCombinedGroups / 2) continue;
    const auto& user = vault.add_user(static_cast<std::uint8_t>(2 + users.size()), 1);
    std::vector<std::uint32_t> member_of;
    for (std::uint32_t g = 0; g < kCombinedGroups; ++g) {
      if (bits & (1u << g)) {
        vault.add(vault.root(), group_member_body(groups[g], user_ref(user), 2));
        member_of.push_back(g);
      }
    }
    users.emplace_back(&user, std::move(member_of));
  }
  for (std::uint32_t n = 0; record_count(vault) < total; ++n) {
    const auto& [user, member_of] = users[n % users.size()];
    const std::uint32_t g = member_of[n / users.size() % member_of.size()];
    const auto selector = secret({numbered("g", g), numbered("p", n % each), numbered("s", n)});
    vault.add(*user, secret_body(selector, payload_for({user->user_id}), 3));
  }
  return vault;
}

TestVault tiny_records(std::size_t total) {
  TestVault vault;
  for (std::uint32_t n = 0; record_count(vault) < total; ++n) {
    // A variant index of 14 or more: a kind this version does not know.
    const std::uint32_t kind = 14 + n;
    cord::Bytes body{0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) body[i] = static_cast<std::uint8_t>(kind >> (24 - 8 * i));
    vault.add(core::VaultRecordV1{cord::UnknownPayload{std::move(body)}, {}, {}});
  }
  return vault;
}

// Grants the root gives `holders` in turn, read and manage grants over
// keyspaces of their own, and revokes one after another; each holder also
// grants a reader one grant and revokes it at the very end, so that every
// revocation of the root changes the authority of a signer with a deletion
// pending. With `groups`, an administrator the root appoints gives and
// revokes them instead, and it and every holder belong to that many groups;
// with `group_grants`, each group holding a manage grant of its own, and
// each holder also revoking the administrator's appointment, which it never
// may: every question of whether it may walks every group it is in.
TestVault revocations(std::size_t total, std::size_t holder_count, std::uint32_t groups = 0,
                      bool group_grants = false) {
  TestVault vault;
  const auto& reader = vault.add_user(3, 1);
  std::vector<const crypto::Identity*> holders;
  for (std::size_t i = 0; i < holder_count; ++i) holders.push_back(&vault.add_user(static_cast<std::uint8_t>(10 + i), 1));
  const crypto::Identity* granter = &vault.root();
  if (groups > 0) {
    granter = &vault.add_user(4, 1);
    vault.add(vault.root(), grant_body(numbered_seed(0, 0xA7), user_ref(*granter), admin_permission(), 1));
    for (std::uint32_t g = 0; g < groups; ++g) {
      const auto group = numbered_seed(g, 0xA6);
      vault.add(vault.root(), group_body(group, numbered("group", g), 1));
      vault.add(vault.root(), group_member_body(group_id_of(group), user_ref(*granter), 1));
      for (const auto* holder : holders) vault.add(vault.root(), group_member_body(group_id_of(group), user_ref(*holder), 1));
      if (group_grants) {
        vault.add(vault.root(), grant_body(numbered_seed(g, 0xA8), group_ref(group),
                                           manage_permission(prefix({numbered("group", g)}), {kRead}), 1));
      }
    }
  }
  std::vector<std::string> homes;
  for (std::size_t i = 0; i < holders.size(); ++i) {
    homes.push_back(numbered("home", static_cast<std::uint32_t>(i)));
    const auto home = prefix({homes[i]});
    vault.add(vault.root(), grant_body(numbered_seed(static_cast<std::uint32_t>(i), 0xA3), user_ref(*holders[i]),
                                       manage_permission(home, {kRead}), 2));
    vault.add(*holders[i], grant_body(numbered_seed(static_cast<std::uint32_t>(i), 0xA4), user_ref(reader),
                                      read_permission(home), 2));
  }
  const std::size_t fixed = record_count(vault) + holders.size();
  const std::uint32_t count = static_cast<std::uint32_t>(std::max<std::size_t>(total, fixed + 2) - fixed) / 2;
  for (std::uint32_t n = 0; n < count; ++n) {
    const std::size_t holder = n % holders.size();
    const auto permission = n % 2 ? manage_permission(prefix({homes[holder], numbered("m", n)}), {kRead})
                                  : read_permission(prefix({homes[holder], numbered("r", n)}));
    const auto seed = numbered_seed(n, 0xA5);
    vault.add(*granter, grant_body(seed, user_ref(*holders[holder]), permission, 2));
    vault.add(*granter, grant_deleted_body(grant_id_of(seed), permission, 3 + std::uint64_t{n}));
  }
  for (std::size_t i = 0; i < holders.size(); ++i) {
    vault.add(*holders[i], grant_deleted_body(grant_id_of(numbered_seed(static_cast<std::uint32_t>(i), 0xA4)),
                                              read_permission(prefix({homes[i]})), 4 + std::uint64_t{count}));
    if (group_grants) {
      vault.add(*holders[i], grant_deleted_body(grant_id_of(numbered_seed(0, 0xA7)), admin_permission(),
                                                4 + std::uint64_t{count}));
    }
  }
  return vault;
}

// What each link of the membership chain grants in the round it is
// appointed: a team a keyspace, or the staff a keyspace to read or manage.
enum class LinkGrant { TeamRead, StaffRead, StaffManage };

TestVault membership_chain(std::size_t total, LinkGrant link_grant) {
  constexpr std::uint8_t kDepth = 60;
  TestVault vault;
  const auto staff = numbered_seed(0, 0xB4);
  const crypto::Identity* appointer = &vault.root();
  for (std::uint8_t level = 0; level < kDepth; ++level) {
    const auto& admin = vault.add_user(static_cast<std::uint8_t>(2 + level), 1);
    vault.add(*appointer, grant_body(id_seed(level), user_ref(admin), admin_permission(), 2));
    vault.add(vault.root(), group_member_body(group_id_of(staff), user_ref(admin), 1));
    const auto team = link_grant == LinkGrant::TeamRead ? numbered_seed(1 + level, 0xB4) : staff;
    const auto keyspace = prefix({numbered("t", level)});
    vault.add(*appointer, grant_body(numbered_seed(level, 0xB6), group_ref(team),
                                     link_grant == LinkGrant::StaffManage ? manage_permission(keyspace, {kRead})
                                                                          : read_permission(keyspace),
                                     2));
    appointer = &admin;
  }
  vault.add(vault.root(), group_body(staff, "staff", 1));
  vault.add(vault.root(), grant_body(numbered_seed(0, 0xB5), group_ref(staff), read_permission(prefix({"staff"})), 1));
  for (std::uint32_t n = 1; record_count(vault) + 1 < total; ++n) {
    const auto team = numbered_seed(n, 0xB4);
    vault.add(vault.root(), group_body(team, numbered("team", n), 1));
    vault.add(n % 2 ? vault.root() : *appointer, group_member_body(group_id_of(staff), group_ref(team), 2));
  }
  return vault;
}


// Honest organisations.

// How many values each label of the team grants takes: one tier leaves the
// third condition out.
struct TeamGrantsLayout {
  std::uint32_t environments = 3;
  std::uint32_t regions = 4;
  std::uint32_t tiers = 1;
};

// The labels of the `c`th combination of the layout's environments, regions
// and tiers (no tier label when there is one tier), keys ascending.
std::vector<std::pair<std::string, std::string>> combination_labels(std::uint32_t c, const TeamGrantsLayout& layout) {
  const std::uint32_t tiers = layout.tiers;
  std::vector<std::pair<std::string, std::string>> labels{
      {"env", numbered("env", c / (layout.regions * tiers))}, {"region", numbered("region", c / tiers % layout.regions)}};
  if (tiers > 1) labels.emplace_back("tier", numbered("tier", c % tiers));
  return labels;
}

std::vector<core::KeyspaceLabelMatcherV1> as_conditions(const std::vector<std::pair<std::string, std::string>>& labels) {
  std::vector<core::KeyspaceLabelMatcherV1> conditions;
  for (const auto& [key, value] : labels) conditions.push_back(equals(key, value));
  return conditions;
}

std::string team_name(std::uint32_t t) { return numbered("team", t); }

// Per team and combination of label values a group holding write access to
// the team's secrets with those labels; engineers each in a dozen of their
// team's groups, writing secrets within them.
TestVault team_grants(std::size_t total, const TeamGrantsLayout& layout) {
  TestVault vault;
  const std::uint32_t combinations = layout.environments * layout.regions * layout.tiers;
  const auto engineers = static_cast<std::uint32_t>(std::max<std::size_t>(total / 100, 4));
  const std::uint32_t teams = std::max<std::uint32_t>(engineers / 8, 1);
  const std::uint32_t groups_each = std::min<std::uint32_t>(12, combinations);
  auto group_seed = [&](std::uint32_t team, std::uint32_t c) { return numbered_seed(team * combinations + c, 0x11); };
  for (std::uint32_t t = 0; t < teams; ++t) {
    for (std::uint32_t c = 0; c < combinations; ++c) {
      const auto group = group_seed(t, c);
      vault.add(vault.root(), group_body(group, team_name(t) + "-" + numbered("c", c), 1));
      const auto keyspace = prefix({"team", team_name(t)}, as_conditions(combination_labels(c, layout)));
      vault.add(vault.root(), grant_body(numbered_seed(t * combinations + c, 0x12), group_ref(group),
                                         write_permission(keyspace), 2));
    }
  }
  // Engineer i is in team i % teams, in a dozen of its combinations from the
  // (7i)th on.
  std::vector<const crypto::Identity*> staff;
  for (std::uint32_t i = 0; i < engineers; ++i) {
    staff.push_back(&vault.add_numbered_user(i, 1));
    for (std::uint32_t j = 0; j < groups_each; ++j) {
      const std::uint32_t c = (7 * i + j) % combinations;
      vault.add(vault.root(), group_member_body(group_id_of(group_seed(i % teams, c)), user_ref(*staff[i]), 2));
    }
  }
  for (std::uint32_t n = 0; record_count(vault) < total; ++n) {
    const std::uint32_t i = n % engineers;
    const std::uint32_t c = (7 * i + n / engineers % groups_each) % combinations;
    const auto selector = secret({"team", team_name(i % teams), numbered("s", n)}, combination_labels(c, layout));
    vault.add(*staff[i], secret_body(selector, payload_for({staff[i]->user_id, vault.root_user_id()}), 3));
  }
  return vault;
}

// The root sets up teams of a lead and `teammates` others; an
// administrator it appointed gives each team a manage grant over the team's
// keyspace; each lead grants every teammate read access within it and
// writes there.
TestVault delegated_manage_grants(std::size_t total, std::uint32_t teammates) {
  TestVault vault;
  const auto& administrator = vault.add_user(2, 1);
  vault.add(vault.root(), grant_body(numbered_seed(0, 0x21), user_ref(administrator), admin_permission(), 1));
  const std::uint32_t people = teammates + 1;
  const auto teams = static_cast<std::uint32_t>(std::max<std::size_t>(total / (10 * people), 2));
  std::vector<const crypto::Identity*> leads;
  for (std::uint32_t t = 0; t < teams; ++t) {
    const auto& lead = vault.add_numbered_user(people * t, 1);
    leads.push_back(&lead);
    const auto team = numbered_seed(t, 0x22);
    vault.add(vault.root(), group_body(team, team_name(t), 1));
    vault.add(vault.root(), group_member_body(group_id_of(team), user_ref(lead), 2));
    std::vector<const crypto::Identity*> members;
    for (std::uint32_t m = 1; m <= teammates; ++m) {
      members.push_back(&vault.add_numbered_user(people * t + m, 1));
      vault.add(vault.root(), group_member_body(group_id_of(team), user_ref(*members.back()), 2));
    }
    vault.add(administrator, grant_body(numbered_seed(t, 0x23), group_ref(team),
                                        manage_permission(prefix({"team", team_name(t)}), {kRead, kWrite}), 3));
    for (std::uint32_t m = 0; m < teammates; ++m) {
      vault.add(lead, grant_body(numbered_seed(teammates * t + m, 0x24), user_ref(*members[m]),
                                 read_permission(prefix({"team", team_name(t), "shared"})), 4));
    }
  }
  for (std::uint32_t n = 0; record_count(vault) < total; ++n) {
    const std::uint32_t t = n % teams;
    const auto selector = secret({"team", team_name(t), "shared", numbered("s", n)});
    vault.add(*leads[t], secret_body(selector, payload_for({leads[t]->user_id}), 5));
  }
  return vault;
}

// A service's write access handed from one engineer on call to the next at
// every rotation: the grant revoked and granted again under the same key,
// and the service's credential written anew by the engineer on call.
// Rotations a year, each handing a service's write access to the next
// engineer on call.
constexpr std::uint32_t kRotations = 52;

TestVault rotations(std::size_t total) {
  TestVault vault;
  // A grant, a revocation and the service's credential written anew each
  // rotation.
  const auto services = static_cast<std::uint32_t>(std::max<std::size_t>(total / (3 * kRotations + 2), 1));
  const std::uint32_t on_call = std::max<std::uint32_t>(services, 4);
  std::vector<const crypto::Identity*> engineers;
  for (std::uint32_t i = 0; i < on_call; ++i) engineers.push_back(&vault.add_numbered_user(i, 1));
  for (std::uint32_t s = 0; s < services; ++s) {
    const auto seed = numbered_seed(s, 0x31);
    const auto permission = write_permission(prefix({"service", numbered("svc", s)}));
    const auto credential = secret({"service", numbered("svc", s), "credential"});
    for (std::uint32_t r = 0; r < kRotations; ++r) {
      const auto& engineer = *engineers[(s + r) % on_call];
      const std::uint64_t at = 2 + 3 * std::uint64_t{r};
      vault.add(vault.root(), grant_body(seed, user_ref(engineer), permission, at));
      vault.add(engineer, secret_body(credential, payload_for({engineer.user_id, vault.root_user_id()}), at + 1));
      if (r + 1 < kRotations) vault.add(vault.root(), grant_deleted_body(grant_id_of(seed), permission, at + 2));
    }
  }
  for (std::uint32_t n = 0; record_count(vault) < total; ++n) {
    vault.add(vault.root(), secret_body(secret({"shared", numbered("s", n)}), payload_for({vault.root_user_id()}), 2));
  }
  return vault;
}

constexpr std::uint32_t kAdministrators = 4;
constexpr std::uint32_t kAdministratorGroups = 100;

// Administrators appointed by the root, each a member of 100 team groups,
// lending engineers write access to another team's keyspace for a task and
// revoking it, one grant at a time; engineers write within their team.
TestVault administrators_revoking(std::size_t total) {
  TestVault vault;
  std::vector<const crypto::Identity*> administrators;
  for (std::uint32_t a = 0; a < kAdministrators; ++a) {
    administrators.push_back(&vault.add_user(static_cast<std::uint8_t>(2 + a), 1));
    vault.add(vault.root(), grant_body(numbered_seed(a, 0x41), user_ref(*administrators.back()), admin_permission(), 1));
  }
  const auto engineer_count = static_cast<std::uint32_t>(std::max<std::size_t>(total / 100, 4));
  std::vector<const crypto::Identity*> engineers;
  for (std::uint32_t i = 0; i < engineer_count; ++i) engineers.push_back(&vault.add_numbered_user(i, 1));
  for (std::uint32_t g = 0; g < kAdministratorGroups; ++g) {
    const auto group = numbered_seed(g, 0x42);
    vault.add(vault.root(), group_body(group, team_name(g), 1));
    vault.add(vault.root(), grant_body(numbered_seed(g, 0x43), group_ref(group),
                                       write_permission(prefix({"team", team_name(g)})), 2));
    for (const auto* administrator : administrators) {
      vault.add(vault.root(), group_member_body(group_id_of(group), user_ref(*administrator), 2));
    }
    for (std::uint32_t i = g; i < engineer_count; i += kAdministratorGroups) {
      vault.add(vault.root(), group_member_body(group_id_of(group), user_ref(*engineers[i]), 2));
    }
  }
  for (std::uint32_t n = 0; record_count(vault) + 3 <= total; ++n) {
    const auto& administrator = *administrators[n % kAdministrators];
    const std::uint32_t i = n % engineer_count;
    const auto seed = numbered_seed(n, 0x44);
    const auto keyspace = prefix({"team", team_name((i + 1) % kAdministratorGroups), numbered("task", n)});
    const std::uint64_t at = 3 + 2 * std::uint64_t{n};
    vault.add(administrator, grant_body(seed, user_ref(*engineers[i]), write_permission(keyspace), at));
    vault.add(*engineers[i], secret_body(secret({"team", team_name(i % kAdministratorGroups), numbered("s", n)}),
                                         payload_for({engineers[i]->user_id}), at));
    vault.add(administrator, grant_deleted_body(grant_id_of(seed), write_permission(keyspace), at + 1));
  }
  return vault;
}

// Divisions of departments of teams, each a group that is a member of the
// one above, with grants of one, two and three label conditions at the
// levels; engineers in their team's group write within them.
TestVault nested_departments(std::size_t total) {
  TestVault vault;
  constexpr std::uint32_t kTeamSize = 8;
  const auto teams = static_cast<std::uint32_t>(std::max<std::size_t>(total / 400, 1));
  const std::uint32_t departments = std::max<std::uint32_t>(teams / 6, 1);
  const std::uint32_t divisions = std::max<std::uint32_t>(departments / 5, 1);
  auto unit = [&](std::uint32_t n, std::uint8_t fill, const std::string& name) {
    const auto seed = numbered_seed(n, fill);
    vault.add(vault.root(), group_body(seed, name, 1));
    return seed;
  };
  std::vector<core::IdSeed> division_groups;
  for (std::uint32_t d = 0; d < divisions; ++d) {
    division_groups.push_back(unit(d, 0x51, numbered("division", d)));
    // One condition: the whole division reads production.
    vault.add(vault.root(), grant_body(numbered_seed(d, 0x52), group_ref(division_groups[d]),
                                       read_permission(prefix({"org", numbered("division", d)}, {equals("env", "prod")})),
                                       2));
  }
  std::vector<core::IdSeed> department_groups;
  for (std::uint32_t p = 0; p < departments; ++p) {
    const std::uint32_t d = p % divisions;
    department_groups.push_back(unit(p, 0x53, numbered("department", p)));
    vault.add(vault.root(), group_member_body(group_id_of(division_groups[d]), group_ref(department_groups[p]), 2));
    // Two conditions: staging everywhere, production in the department's region.
    const Segments path{"org", numbered("division", d), numbered("department", p)};
    vault.add(vault.root(), grant_body(numbered_seed(2 * p, 0x54), group_ref(department_groups[p]),
                                       write_permission(prefix(path, {equals("env", "staging"), present("region")})), 2));
    vault.add(vault.root(), grant_body(numbered_seed(2 * p + 1, 0x54), group_ref(department_groups[p]),
                                       write_permission(prefix(path, {equals("env", "prod"),
                                                                      equals("region", numbered("region", p % 4))})),
                                       2));
  }
  // Three conditions for a team: production, in its region, at its tier.
  auto team_labels = [](std::uint32_t t) {
    return std::vector<std::pair<std::string, std::string>>{
        {"env", "prod"}, {"region", numbered("region", t / 6 % 4)}, {"tier", numbered("tier", t % 3)}};
  };
  auto team_path = [&](std::uint32_t t) {
    const std::uint32_t p = t / 6 % departments;
    return Segments{"org", numbered("division", p % divisions), numbered("department", p), team_name(t)};
  };
  std::vector<const crypto::Identity*> engineers;
  for (std::uint32_t t = 0; t < teams; ++t) {
    const auto team = unit(t, 0x55, team_name(t));
    vault.add(vault.root(), group_member_body(group_id_of(department_groups[t / 6 % departments]), group_ref(team), 2));
    vault.add(vault.root(), grant_body(numbered_seed(t, 0x56), group_ref(team),
                                       write_permission(prefix(team_path(t), as_conditions(team_labels(t)))), 2));
    for (std::uint32_t i = 0; i < kTeamSize; ++i) {
      engineers.push_back(&vault.add_numbered_user(t * kTeamSize + i, 1));
      vault.add(vault.root(), group_member_body(group_id_of(team), user_ref(*engineers.back()), 2));
    }
  }
  for (std::uint32_t n = 0; record_count(vault) < total; ++n) {
    const std::uint32_t i = n % static_cast<std::uint32_t>(engineers.size());
    const std::uint32_t t = i / kTeamSize;
    Segments path = team_path(t);
    path.push_back(numbered("s", n));
    // Within the team's grant, or its department's staging one.
    auto labels = team_labels(t);
    if (n % 3 == 0) labels = {{"env", "staging"}, {"region", numbered("region", n % 4)}};
    vault.add(*engineers[i], secret_body(secret(std::move(path), std::move(labels)),
                                         payload_for({engineers[i]->user_id}), 3));
  }
  return vault;
}

// Hostile shapes.

// Groups that each gain `permission_of(...)` in a round of their own: a
// chain of about 60 groups, each given it by a member of the one before,
// and a fan of groups each given it by a member of a chain group, so that
// every round a share of the fan starts holding it while the graph holds
// every group and membership. `managing` gives manage grants, otherwise
// administrator appointments.
TestVault status_rounds(std::size_t total, bool managing) {
  constexpr std::uint32_t kDepth = 60;
  TestVault vault;
  auto permission_of = [&](const Segments& path, bool hands_on) {
    return managing ? manage_permission(prefix(path), hands_on ? std::vector{kRead, kManage} : std::vector{kRead})
                    : admin_permission();
  };
  std::vector<const crypto::Identity*> links;
  std::vector<core::IdSeed> chain;
  for (std::uint32_t i = 0; i < kDepth; ++i) {
    links.push_back(&vault.add_user(static_cast<std::uint8_t>(2 + i), 1));
    chain.push_back(numbered_seed(i, 0x61));
    vault.add(vault.root(), group_body(chain[i], numbered("link", i), 1));
    vault.add(vault.root(), group_member_body(group_id_of(chain[i]), user_ref(*links[i]), 1));
    const crypto::Identity& giver = i == 0 ? vault.root() : *links[i - 1];
    vault.add(giver, grant_body(numbered_seed(i, 0x62), group_ref(chain[i]), permission_of({"x"}, true), 1));
  }
  std::vector<const crypto::Identity*> members;
  for (std::uint32_t m = 0; m < 64; ++m) members.push_back(&vault.add_user(static_cast<std::uint8_t>(100 + m), 1));
  for (std::uint32_t f = 0; record_count(vault) + 3 <= total; ++f) {
    const auto fan = numbered_seed(f, 0x63);
    vault.add(vault.root(), group_body(fan, numbered("fan", f), 1));
    vault.add(vault.root(), group_member_body(group_id_of(fan), user_ref(*members[f % members.size()]), 1));
    vault.add(*links[f % kDepth], grant_body(numbered_seed(f, 0x64), group_ref(fan),
                                             permission_of({"x", numbered("f", f)}, false), 1));
  }
  return vault;
}

constexpr std::uint32_t kManyLabels = 64;
// About what one such secret takes in the file: the file limit comes before
// the record limit, at some 230,000 of them.
constexpr std::size_t kManyLabelsSecretBytes = 1'150;

// Secrets of 64 labels, written by members of four groups each holding
// write grants conditioned on labels, beside grants of their own: every
// question asks five indexes.
TestVault many_labels(std::size_t total) {
  TestVault vault;
  std::vector<core::IdSeed> groups;
  for (std::uint32_t g = 0; g < 4; ++g) {
    groups.push_back(numbered_seed(g, 0x71));
    vault.add(vault.root(), group_body(groups[g], numbered("group", g), 1));
    for (std::uint32_t k = 0; k < 8; ++k) {
      vault.add(vault.root(), grant_body(numbered_seed(8 * g + k, 0x72), group_ref(groups[g]),
                                         write_permission(prefix({"app"}, {equals(numbered("l", 10 + 8 * g + k), "v")})),
                                         2));
    }
  }
  std::vector<const crypto::Identity*> writers;
  for (std::uint32_t w = 0; w < 32; ++w) {
    writers.push_back(&vault.add_user(static_cast<std::uint8_t>(2 + w), 1));
    vault.add(vault.root(), grant_body(numbered_seed(w, 0x73), user_ref(*writers[w]),
                                       write_permission(prefix({"own", numbered("w", w)}, {present("l10")})), 2));
    for (const auto& group : groups) vault.add(vault.root(), group_member_body(group_id_of(group), user_ref(*writers[w]), 2));
  }
  std::vector<std::pair<std::string, std::string>> labels;
  for (std::uint32_t l = 0; l < kManyLabels; ++l) labels.emplace_back(numbered("l", 10 + l), "v");
  const std::size_t fits = core::validate::kMaxVaultFileBytes / kManyLabelsSecretBytes;
  for (std::uint32_t n = 0; record_count(vault) < std::min(total, fits); ++n) {
    const auto& writer = *writers[n % writers.size()];
    vault.add(writer, secret_body(secret({"app", numbered("s", n)}, labels), payload_for({writer.user_id}), 3));
  }
  return vault;
}

// Each user enters, is given a home and writes its token there.
TestVault many_users(std::size_t total) {
  TestVault vault;
  for (std::uint32_t n = 0; record_count(vault) < total; ++n) {
    const auto& user = vault.add_numbered_user(n, 1);
    vault.add(vault.root(), grant_body(numbered_seed(n, 0xC5), user_ref(user),
                                       write_permission(prefix({"home", numbered("u", n)})), 2));
    vault.add(user, secret_body(secret({"home", numbered("u", n), "token"}), payload_for({user.user_id}), 3));
  }
  return vault;
}

constexpr std::uint8_t kItAdministrators = 3;

// The root appoints a chief administrator, who appoints the IT
// administrators' group; the head of IT, one of its members, the root also
// appoints directly. The head gives each user a home and read access to
// two of the services, and each user writes its token at home.
TestVault it_administrators(std::size_t total) {
  TestVault vault;
  const auto& chief = vault.add_user(2, 1);
  vault.add(vault.root(), grant_body(numbered_seed(0, 0x61), user_ref(chief), admin_permission(), 1));
  const auto group = numbered_seed(0, 0x62);
  vault.add(vault.root(), group_body(group, "it-administrators", 1));
  vault.add(chief, grant_body(numbered_seed(1, 0x61), group_ref(group), admin_permission(), 2));
  const auto& head = vault.add_user(3, 1);
  vault.add(vault.root(), grant_body(numbered_seed(2, 0x61), user_ref(head), admin_permission(), 1));
  vault.add(vault.root(), group_member_body(group_id_of(group), user_ref(head), 2));
  for (std::uint8_t a = 1; a < kItAdministrators; ++a) {
    vault.add(vault.root(), group_member_body(group_id_of(group), user_ref(vault.add_user(3 + a, 1)), 2));
  }
  for (std::uint32_t n = 0; record_count(vault) < total; ++n) {
    const auto& user = vault.add_numbered_user(n, 1);
    vault.add(head, grant_body(numbered_seed(n, 0x63), user_ref(user),
                               write_permission(prefix({"home", numbered("u", n)})), 3));
    for (std::uint32_t s = 0; s < 2; ++s) {
      vault.add(head, grant_body(numbered_seed(n, 0x64 + s), user_ref(user),
                                 read_permission(prefix({"service", numbered("svc", (n + s) % 20)})), 3));
    }
    vault.add(user, secret_body(secret({"home", numbered("u", n), "token"}), payload_for({user.user_id}), 4));
  }
  return vault;
}

constexpr std::uint32_t kDistinctInGrants = 500;
constexpr std::uint32_t kDistinctInValues = 1000;

// Write grants to services at one path, each on a list of 1,000
// environments no other grant names; the services write within them.
TestVault long_distinct_in_lists(std::size_t total) {
  TestVault vault;
  const auto grants = static_cast<std::uint32_t>(std::clamp<std::size_t>(total / 20, 4, kDistinctInGrants));
  const auto values = static_cast<std::uint32_t>(std::clamp<std::size_t>(total / 10, 4, kDistinctInValues));
  std::vector<const crypto::Identity*> services;
  for (std::uint32_t s = 0; s < 50; ++s) services.push_back(&vault.add_user(static_cast<std::uint8_t>(2 + s), 1));
  auto value = [](std::uint32_t grant, std::uint32_t v) { return numbered("e", grant) + "-" + std::to_string(v); };
  for (std::uint32_t g = 0; g < grants; ++g) {
    Segments list;
    for (std::uint32_t v = 0; v < values; ++v) list.push_back(value(g, v));
    std::sort(list.begin(), list.end());
    vault.add(vault.root(), grant_body(numbered_seed(g, 0x81), user_ref(*services[g % services.size()]),
                                       write_permission(prefix({"svc"}, {in("env", std::move(list))})), 2));
  }
  for (std::uint32_t n = 0; record_count(vault) < total; ++n) {
    const std::uint32_t g = n % grants;
    const auto& service = *services[g % services.size()];
    vault.add(service, secret_body(secret({"svc", numbered("s", n)}, {{"env", value(g, n / grants % values)}}),
                                   payload_for({service.user_id}), 3));
  }
  return vault;
}

TestVault writer_conflicts(std::size_t total) {
  TestVault vault;
  const std::array writers{&vault.add_user(2, 1), &vault.add_user(3, 1)};
  for (std::uint8_t w = 0; w < writers.size(); ++w) {
    vault.add(vault.root(), grant_body(id_seed(w), user_ref(*writers[w]), write_permission(prefix({"shared"})), 2));
  }
  for (std::uint32_t n = 0; record_count(vault) < total; ++n) {
    const auto& writer = *writers[n % writers.size()];
    vault.add(writer, secret_body(secret({"shared", numbered("s", n / 2)}), payload_for({writer.user_id}), 3));
  }
  return vault;
}

TestVault grantees_without_records(std::size_t total) {
  TestVault vault;
  for (std::uint32_t n = 0; record_count(vault) < total; ++n) {
    vault.add(vault.root(), grant_body(numbered_seed(n, 0xC2), user_ref(numbered_identity(n)),
                                       read_permission(prefix({"app", numbered("k", n)})), 2));
  }
  return vault;
}

TestVault grant_conflicts(std::size_t total) {
  TestVault vault;
  const auto& admin = vault.add_user(2, 1);
  const auto& reader = vault.add_user(3, 1);
  vault.add(vault.root(), grant_body(id_seed(1), user_ref(admin), admin_permission(), 1));
  for (std::uint32_t n = 0; record_count(vault) < total; ++n) {
    const auto& signer = n % 2 ? vault.root() : admin;
    const auto keyspace = prefix({"app", numbered(n % 2 ? "r" : "a", n / 2)});
    vault.add(signer, grant_body(numbered_seed(n / 2, 0xC7), user_ref(reader), read_permission(keyspace), 3));
  }
  return vault;
}

}  // namespace

std::string_view shape_name(VaultShape shape) {
  switch (shape) {
    case VaultShape::Ordinary: return "ordinary";
    case VaultShape::GroundHashBucket: return "ground-hash-bucket";
    case VaultShape::RevokedGrants: return "revoked-grants";
    case VaultShape::DelegationChainDeletions: return "delegation-chain-deletions";
    case VaultShape::RepeatedAppointments: return "repeated-appointments";
    case VaultShape::DependentDeletions: return "dependent-deletions";
    case VaultShape::FlipFlop: return "flip-flop";
    case VaultShape::FlipFlopNearLimit: return "flip-flop-near-limit";
    case VaultShape::GroupsTimesGrants: return "groups-times-grants";
    case VaultShape::TinyRecords: return "tiny-records";
    case VaultShape::NarrowWriteGrants: return "narrow-write-grants";
    case VaultShape::ManageGrantsTimesGrants: return "manage-grants-times-grants";
    case VaultShape::FlatGroupsTimesSecrets: return "flat-groups-times-secrets";
    case VaultShape::NestedGroupsTimesSecrets: return "nested-groups-times-secrets";
    case VaultShape::LongPathsManyLabels: return "long-paths-many-labels";
    case VaultShape::SecondMatcherBucket: return "second-matcher-bucket";
    case VaultShape::AbsentOnlyKeyspaces: return "absent-only-keyspaces";
    case VaultShape::LongInLists: return "long-in-lists";
    case VaultShape::GroupCombinations: return "group-combinations";
    case VaultShape::LoneRevocations: return "lone-revocations";
    case VaultShape::SpreadRevocations: return "spread-revocations";
    case VaultShape::MembershipChain: return "membership-chain";
    case VaultShape::MembershipChainGrantingStaff: return "membership-chain-granting-staff";
    case VaultShape::MembershipChainManagingStaff: return "membership-chain-managing-staff";
    case VaultShape::GroupedRevocations: return "grouped-revocations";
    case VaultShape::TeamEnvironmentRegion: return "team-env-region";
    case VaultShape::TeamEnvironmentRegionWide: return "team-env-region-4x8";
    case VaultShape::TeamEnvironmentRegionWidest: return "team-env-region-8x12";
    case VaultShape::TeamEnvironmentRegionTier: return "team-env-region-tier";
    case VaultShape::DelegatedManageGrants: return "delegated-manage-grants";
    case VaultShape::DelegatedTeamGrants: return "delegated-team-grants";
    case VaultShape::Rotations: return "rotations";
    case VaultShape::AdministratorsRevoking: return "administrators-revoking";
    case VaultShape::NestedDepartments: return "nested-departments";
    case VaultShape::ManyUsers: return "many-users";
    case VaultShape::ItAdministrators: return "it-administrators";
    case VaultShape::ManageGrantRounds: return "manage-grant-rounds";
    case VaultShape::AdministratorRounds: return "administrator-rounds";
    case VaultShape::ManyLabels: return "many-labels";
    case VaultShape::ManyGroupRevocations: return "many-group-revocations";
    case VaultShape::LongDistinctInLists: return "long-distinct-in-lists";
    case VaultShape::WriterConflicts: return "writer-conflicts";
    case VaultShape::GranteesWithoutRecords: return "grantees-without-records";
    case VaultShape::GrantConflicts: return "grant-conflicts";
  }
  return "?";
}

std::optional<VaultShape> shape_named(std::string_view name) {
  for (VaultShape shape : kVaultShapes) {
    if (shape_name(shape) == name) return shape;
  }
  return std::nullopt;
}

std::optional<ShapeRun> shape_run(int argc, char** argv, const std::function<bool(std::string_view)>& take_flag,
                                  std::span<const VaultShape> defaults) {
  ShapeRun run;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    std::size_t size = 0;
    const char* end = argument.data() + argument.size();
    if (auto [at, error] = std::from_chars(argument.data(), end, size); error == std::errc{} && at == end && size > 0) {
      run.sizes.push_back(size);
    } else if (const auto shape = shape_named(argument)) {
      run.shapes.push_back(*shape);
    } else if (!take_flag(argument)) {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return std::nullopt;
    }
  }
  if (run.shapes.empty()) run.shapes.assign(defaults.begin(), defaults.end());
  if (run.sizes.empty()) run.sizes = {1'000, 10'000};
  return run;
}

TestVault sample_vault(VaultShape shape, std::size_t records) {
  switch (shape) {
    case VaultShape::Ordinary: return ordinary(records);
    case VaultShape::GroundHashBucket: return ground_hash_bucket(records);
    case VaultShape::RevokedGrants: return revoked_grants(records);
    case VaultShape::DelegationChainDeletions: return delegation_chain_deletions(records);
    case VaultShape::RepeatedAppointments: return revoked_appointments(records, 1);
    case VaultShape::DependentDeletions: return revoked_appointments(records, 2);
    case VaultShape::FlipFlop: return flip_flop(records, flips_past_the_limit(records));
    case VaultShape::FlipFlopNearLimit: return flip_flop(records, flips_near_the_limit(records));
    case VaultShape::GroupsTimesGrants: return groups_times_grants(records);
    case VaultShape::TinyRecords: return tiny_records(records);
    case VaultShape::NarrowWriteGrants: return narrow_write_grants(records);
    case VaultShape::ManageGrantsTimesGrants: return manage_grants_times_grants(records);
    case VaultShape::FlatGroupsTimesSecrets: return groups_times_secrets(records, false);
    case VaultShape::NestedGroupsTimesSecrets: return groups_times_secrets(records, true);
    case VaultShape::LongPathsManyLabels: return long_paths_many_labels(records);
    case VaultShape::SecondMatcherBucket: return second_matcher_bucket(records);
    case VaultShape::AbsentOnlyKeyspaces: return absent_only_keyspaces(records);
    case VaultShape::LongInLists: return long_in_lists(records);
    case VaultShape::GroupCombinations: return group_combinations(records);
    case VaultShape::LoneRevocations: return revocations(records, 1);
    case VaultShape::SpreadRevocations: return revocations(records, std::clamp<std::size_t>(records / 64, 2, 200));
    case VaultShape::MembershipChain: return membership_chain(records, LinkGrant::TeamRead);
    case VaultShape::MembershipChainGrantingStaff: return membership_chain(records, LinkGrant::StaffRead);
    case VaultShape::MembershipChainManagingStaff: return membership_chain(records, LinkGrant::StaffManage);
    case VaultShape::GroupedRevocations: return revocations(records, 1, 20);
    case VaultShape::TeamEnvironmentRegion: return team_grants(records, {3, 4, 1});
    case VaultShape::TeamEnvironmentRegionWide: return team_grants(records, {4, 8, 1});
    case VaultShape::TeamEnvironmentRegionWidest: return team_grants(records, {8, 12, 1});
    case VaultShape::TeamEnvironmentRegionTier: return team_grants(records, {3, 4, 3});
    case VaultShape::DelegatedManageGrants: return delegated_manage_grants(records, 1);
    case VaultShape::DelegatedTeamGrants: return delegated_manage_grants(records, 5);
    case VaultShape::Rotations: return rotations(records);
    case VaultShape::AdministratorsRevoking: return administrators_revoking(records);
    case VaultShape::NestedDepartments: return nested_departments(records);
    case VaultShape::ManyUsers: return many_users(records);
    case VaultShape::ItAdministrators: return it_administrators(records);
    case VaultShape::ManageGrantRounds: return status_rounds(records, true);
    case VaultShape::AdministratorRounds: return status_rounds(records, false);
    case VaultShape::ManyLabels: return many_labels(records);
    case VaultShape::ManyGroupRevocations:
      return revocations(records, 1, static_cast<std::uint32_t>(std::max<std::size_t>(records / 16, 20)), true);
    case VaultShape::LongDistinctInLists: return long_distinct_in_lists(records);
    case VaultShape::WriterConflicts: return writer_conflicts(records);
    case VaultShape::GranteesWithoutRecords: return grantees_without_records(records);
    case VaultShape::GrantConflicts: return grant_conflicts(records);
  }
  return TestVault{};
}

core::SecretSelectorV1 write_target(VaultShape shape) {
  // Where the shape heaps the grants that decide who may read: every
  // user's, for a write that asks them all.
  switch (shape) {
    case VaultShape::LongPathsManyLabels: return deep_secret("written");
    case VaultShape::SecondMatcherBucket: return bucket_secret("written");
    case VaultShape::AbsentOnlyKeyspaces: return absent_secret("written");
    case VaultShape::LongInLists: return secret({"app", "written"}, {{"env", "v1000"}});
    case VaultShape::GroupCombinations: return secret({"g0", "p0", "written"});
    // The shapes before these heap their cost on validation, which every
    // write repeats, rather than on what a write alone asks.
    default: return secret({"shared", "written"});
  }
}

}  // namespace morvik::testing
