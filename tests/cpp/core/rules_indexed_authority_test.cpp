#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/authz/authority_kinds.hpp"
#include "core/authz/holder_index.hpp"
#include "core/authz/indexed_authority.hpp"
#include "core/authz/matching_work.hpp"
#include "core/validate/asked_permissions.hpp"
#include "support/core/selectors.hpp"

namespace morvik::core::authz {
namespace {

using namespace morvik::testing;

// How wide the random names are drawn: few names make matches and near
// misses common; many labels, deep paths and long value lists fill the
// index's filings along a path, its choice among several label matchers,
// its absent keys and its `In` values.
struct Spread {
  const char* name;
  std::vector<const char*> segments;
  std::uint32_t depth;  // most segments of a keyspace; a secret's one more
  std::uint32_t keys;
  std::uint32_t values;
  std::uint32_t list;  // most keyspaces of each list
  // In how many of 8 keyspaces with labels they are all `Absent`.
  std::uint32_t absent_only;
  // One chance in this many that a keyspace names each key, when not about
  // two matchers a keyspace.
  std::uint32_t key_odds = 0;
};

// Random authority sets, secrets and permissions drawn from a spread. One in
// `kMalformed` lists is left in a shape the structural checks refuse
// (unsorted, repeated, empty), which the plain rules still answer.
class Generator {
 public:
  Generator(std::uint32_t seed, const Spread& spread) : random_(seed), spread_(spread) {
    for (std::uint32_t n = 0; n < spread.keys; ++n) keys_.push_back(key_name(n));
    std::sort(keys_.begin(), keys_.end());
    values_.push_back("");
    for (std::uint32_t n = 1; n < spread.values; ++n) values_.push_back("v" + std::to_string(n));
    std::sort(values_.begin(), values_.end());
  }

  AuthoritySet authority() {
    AuthoritySet set;
    for (auto n = below(spread_.list + 1); n > 0; --n) set.read.push_back(keyspace());
    for (auto n = below(spread_.list + 1); n > 0; --n) set.write.push_back(keyspace());
    for (auto n = below(spread_.list + 1); n > 0; --n) set.manage.push_back(ManageKeyspaceGrantV1{keyspace(), classes()});
    set.admin = below(20) == 0;
    return set;
  }

  SecretSelectorV1 secret_selector() {
    SecretSelectorV1 secret{segments(spread_.depth + 2), {}};
    for (const auto& key : keys(2)) secret.labels.edit().push_back({key, value()});
    return secret;
  }

  // A set of one keyspace, in one of the three lists.
  AuthoritySet alone() {
    AuthoritySet set;
    switch (below(5)) {
      case 0: case 1: set.read.push_back(keyspace()); break;
      case 2: case 3: set.write.push_back(keyspace()); break;
      default: set.manage.push_back(ManageKeyspaceGrantV1{keyspace(), classes()});
    }
    return set;
  }

  GrantPermissionV1 permission() {
    switch (below(8)) {
      case 0: case 1: case 2: return grant_permission::Read{keyspace()};
      case 3: case 4: return grant_permission::Write{keyspace()};
      case 5: case 6: return grant_permission::Manage{keyspace(), classes()};
      default: return grant_permission::Admin{};
    }
  }

 private:
  static constexpr std::uint32_t kMalformed = 12;

  // Keys of one and two letters, so that one is a prefix of another.
  static std::string key_name(std::uint32_t n) {
    std::string key(1, static_cast<char>('k' + n % 8));
    if (n >= 8) key += static_cast<char>('a' + n / 8);
    return key;
  }

  std::uint32_t below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random_); }
  bool malformed() { return below(kMalformed) == 0; }

  cord::CompactText segment() { return spread_.segments[below(static_cast<std::uint32_t>(spread_.segments.size()))]; }
  cord::CompactText value() { return values_[below(static_cast<std::uint32_t>(values_.size()))]; }

  Segments segments(std::uint32_t most) {
    Segments out;
    for (auto n = below(most); n > 0; --n) out.push_back(segment());
    return out;
  }

  // Ascending distinct keys, each with one chance in `odds`; or any keys
  // in any order when malformed.
  std::vector<cord::CompactText> keys(std::uint32_t odds) {
    std::vector<cord::CompactText> out;
    if (malformed()) {
      for (auto n = below(4); n > 0; --n) out.push_back(keys_[below(static_cast<std::uint32_t>(keys_.size()))]);
      return out;
    }
    for (const auto& key : keys_) {
      if (below(odds) == 0) out.push_back(key);
    }
    return out;
  }

  Segments values() {
    Segments out;
    if (malformed()) {
      for (auto n = below(3); n > 0; --n) out.push_back(value());
      return out;
    }
    for (const auto& v : values_) {
      if (below(2) == 0) out.push_back(v);
    }
    if (out.empty()) out.push_back(value());
    return out;
  }

  KeyspaceSelectorV1 keyspace() {
    KeyspaceSelectorV1 keyspace;
    switch (below(4)) {
      case 0: keyspace.tuple = tuple_matcher::Any{}; break;
      case 1: keyspace.tuple = tuple_matcher::Exact{segments(spread_.depth + 1)}; break;
      default: {
        Segments path = segments(spread_.depth + 1);
        if (path.empty() && !malformed()) path.push_back(segment());
        keyspace.tuple = tuple_matcher::Prefix{std::move(path)};
      }
    }
    const bool absent_only = below(8) < spread_.absent_only;
    // About two matchers a keyspace, however many keys there are, unless
    // the spread says otherwise.
    const std::uint32_t odds = spread_.key_odds != 0 ? spread_.key_odds : std::max<std::uint32_t>(2, spread_.keys / 2);
    for (auto& key : keys(odds)) {
      switch (absent_only ? 3 : below(4)) {
        case 0: keyspace.labels.edit().push_back(present(key)); break;
        case 1: keyspace.labels.edit().push_back(equals(key, value())); break;
        case 2: keyspace.labels.edit().push_back(in(key, values())); break;
        default: keyspace.labels.edit().push_back(absent(key));
      }
    }
    return keyspace;
  }

  std::vector<KeyspaceGrantClassV1> classes() {
    std::vector<KeyspaceGrantClassV1> out;
    for (const auto& cls : {kRead, kWrite, kManage}) {
      if (below(2) == 0) out.push_back(cls);
    }
    if (out.empty() || malformed()) out.push_back(kRead);
    return out;
  }

  std::mt19937 random_;
  const Spread& spread_;
  std::vector<std::string> keys_;
  std::vector<std::string> values_;
};

const Spread kSpreads[] = {
    {"few names", {"a", "b", "c", "a-long-segment-name"}, 3, 3, 4, 6, 1},
    {"many matchers at few paths", {"a", "b"}, 1, 8, 3, 24, 2},
    {"long paths and many labels", {"a", "b"}, 11, 14, 2, 20, 1},
    {"long value lists", {"a", "b", "c"}, 2, 2, 40, 16, 1},
    // Keyspaces naming most keys: conjunctions of values, and `In` lists too
    // many to combine.
    {"conjunctions", {"a", "b"}, 2, 4, 8, 12, 1, 1},
    // Many key sets at a path: more than a question probes uncharged.
    {"many key sets at one path", {"a"}, 1, 12, 3, 24, 1, 4},
};

// Runs `check(generate)` in each spread, with a generator drawn from `seed`.
template <class Check>
void in_each_spread(std::uint32_t seed, Check check) {
  for (const Spread& spread : kSpreads) {
    SCOPED_TRACE(spread.name);
    Generator generate(seed, spread);
    check(generate);
  }
}

// The indexed answers against the plain ones, on random sets, secrets and
// permissions; the yes answers are counted so that a generator gone wrong
// cannot pass by answering no throughout.
TEST(IndexedAuthorityTest, AnswersAsThePlainMatchingDoes) {
  constexpr int kSets = 1500;
  constexpr int kQuestions = 40;
  in_each_spread(24, [&](Generator& generate) {
    std::size_t reads = 0;
    std::size_t writes = 0;
    std::size_t creates = 0;
    for (int sets = 0; sets < kSets; ++sets) {
      const AuthoritySet plain = generate.authority();
      const IndexedAuthority indexed(plain);
      ASSERT_EQ(indexed.set(), plain);
      for (int question = 0; question < kQuestions; ++question) {
        const auto secret = generate.secret_selector();
        ASSERT_EQ(indexed.can_read(secret), plain.can_read(secret)) << "set " << sets << " question " << question;
        ASSERT_EQ(indexed.can_write(secret), plain.can_write(secret)) << "set " << sets << " question " << question;
        const auto permission = generate.permission();
        ASSERT_EQ(indexed.can_create_permission(permission), plain.can_create_permission(permission))
            << "set " << sets << " question " << question;
        reads += plain.can_read(secret);
        writes += plain.can_write(secret);
        creates += plain.can_create_permission(permission);
      }
    }
    // A few percent of the questions at least.
    constexpr std::size_t kSome = kSets * kQuestions / 40;
    EXPECT_GT(reads, kSome);
    EXPECT_GT(writes, kSome);
    EXPECT_GT(creates, kSome);
  });
}

// Every keyspace of a set's three lists, each under its kind.
std::vector<KeyspaceIndex::Filed> filed_of(const AuthoritySet& set) {
  std::vector<KeyspaceIndex::Filed> filed;
  for (const auto& keyspace : set.read) filed.push_back({&*keyspace, authority_kind::kRead});
  for (const auto& keyspace : set.write) filed.push_back({&*keyspace, authority_kind::kWrite});
  for (const auto& grant : set.manage) filed.push_back({&grant->keyspace, authority_kind::manage(*grant->grantable)});
  return filed;
}

// A set of one keyspace is asked about secrets without an index: its
// answers, and the units it charges, are those of an index of that keyspace
// alone, within the limit and past it. Questions charged are counted, so
// that a generator that never rules a keyspace out in vain cannot pass.
TEST(IndexedAuthorityTest, AKeyspaceAloneAnswersAndChargesAsItsIndexDoes) {
  constexpr int kSets = 1500;
  constexpr int kQuestions = 20;
  in_each_spread(31, [&](Generator& generate) {
    std::size_t charged = 0;
    for (int sets = 0; sets < kSets; ++sets) {
      const AuthoritySet set = generate.alone();
      const IndexedAuthority alone(set);
      const KeyspaceIndex index(filed_of(set));
      for (int question = 0; question < kQuestions; ++question) {
        const auto secret = generate.secret_selector();
        for (const bool reading : {true, false}) {
          const auto kinds = reading ? authority_kind::reading() : authority_kind::writing();
          for (const std::uint64_t limit : {std::uint64_t{1} << 30, std::uint64_t{0}}) {
            MatchingWork by_index(limit);
            const bool indexed = index.any_matching(SecretQuestion(secret), kinds, [](std::uint32_t) { return true; });
            MatchingWork without(limit);
            const bool answer = reading ? alone.can_read(secret) : alone.can_write(secret);
            ASSERT_EQ(answer, indexed) << "set " << sets << " question " << question;
            ASSERT_EQ(without.spent(), by_index.spent()) << "set " << sets << " question " << question;
            charged += by_index.spent() != 0;
          }
        }
      }
    }
    EXPECT_GT(charged, std::size_t{kSets / 10});
  });
}

// An index of long lists whose filings are not made yet goes through the
// keyspaces under each key set a question holds (one of short lists is
// filed at once, and asked alike both ways): it offers the same keyspaces
// in the same order as its filings would, so that it answers and charges
// as they do, within the limit and past it. Accepting one keyspace in
// three has most of those found offered; questions charged are counted, so
// that a generator that never rules a keyspace out in vain cannot pass.
TEST(IndexedAuthorityTest, GoesThroughKeyspacesAsItsFilingsFindThem) {
  constexpr int kSets = 500;
  constexpr int kQuestions = 10;
  const auto one_in_three = [](std::uint32_t at) { return at % 3 == 2; };
  in_each_spread(37, [&](Generator& generate) {
    std::size_t charged = 0;
    for (int sets = 0; sets < kSets; ++sets) {
      const AuthoritySet set = generate.authority();
      const std::vector<KeyspaceIndex::Filed> filed = filed_of(set);
      const KeyspaceIndex filings(filed);
      {
        // A covering question makes the filings before it looks.
        const MatchingWork uncounted(0);
        filings.any_subsuming(KeyspaceSelectorV1{}, authority_kind::reading(), one_in_three);
      }
      for (int question = 0; question < kQuestions; ++question) {
        const auto secret = generate.secret_selector();
        for (const auto kinds : {authority_kind::reading(), authority_kind::writing()}) {
          for (const std::uint64_t limit : {std::uint64_t{1} << 30, std::uint64_t{0}}) {
            MatchingWork by_filings(limit);
            const bool found = filings.any_matching(SecretQuestion(secret), kinds, one_in_three);
            const KeyspaceIndex fresh(filed);
            MatchingWork going_through(limit);
            ASSERT_EQ(fresh.any_matching(SecretQuestion(secret), kinds, one_in_three), found)
                << "set " << sets << " question " << question;
            ASSERT_EQ(going_through.spent(), by_filings.spent()) << "set " << sets << " question " << question;
            charged += by_filings.spent() != 0;
          }
        }
      }
    }
    EXPECT_GT(charged, std::size_t{kSets});
  });
}

// Many holders' keyspaces indexed together answer for any set of holders as
// the plain rules asked of each holder in turn do.
TEST(HolderIndexTest, AnswersAsThePlainMatchingOfEachHolderDoes) {
  constexpr int kIndexes = 150;
  constexpr int kHolders = 12;
  constexpr int kQuestions = 60;
  for (const Spread& spread : kSpreads) {
    SCOPED_TRACE(spread.name);
    Generator generate(77, spread);
    std::mt19937 random(5);
    std::size_t yes = 0;
    for (int indexes = 0; indexes < kIndexes; ++indexes) {
      std::vector<AuthoritySet> sets;
      for (int h = 0; h < kHolders; ++h) {
        sets.push_back(generate.authority());
        // The index holds lists; administrators are answered before it.
        sets.back().admin = false;
      }
      // Some holders hold another's lists too, so that keyspaces repeat.
      sets[1] = sets[0];
      std::vector<std::pair<HolderIndex::Holder, const AuthoritySet*>> authorities;
      for (HolderIndex::Holder h = 0; h < kHolders; ++h) authorities.emplace_back(h, &sets[h]);
      const HolderIndex index(authorities);
      for (int question = 0; question < kQuestions; ++question) {
        std::vector<HolderIndex::Holder> among;
        for (HolderIndex::Holder h = 0; h < kHolders; ++h) {
          if (random() % 3 == 0) among.push_back(h);
        }
        const auto secret = generate.secret_selector();
        const SecretQuestion asked(secret);
        auto plainly = [&](auto holds) { return std::ranges::any_of(among, [&](auto h) { return holds(sets[h]); }); };
        const bool reads = plainly([&](const AuthoritySet& set) { return set.can_read(secret); });
        ASSERT_EQ(index.any_matching(asked, authority_kind::reading(), among), reads);
        ASSERT_EQ(index.any_matching(asked, authority_kind::writing(), among),
                  plainly([&](const AuthoritySet& set) { return set.can_write(secret); }));
        std::vector<HolderIndex::Holder> readers;
        for (HolderIndex::Holder h = 0; h < kHolders; ++h) {
          if (sets[h].can_read(secret)) readers.push_back(h);
        }
        ASSERT_EQ(index.holders_matching(asked, authority_kind::reading()), readers);
        const auto permission = generate.permission();
        if (const auto granting = authority_kind::granting(permission)) {
          ASSERT_EQ(index.any_subsuming(*granting->first, granting->second, among),
                    plainly([&](const AuthoritySet& set) { return set.can_create_permission(permission); }));
        }
        yes += reads;
      }
    }
    EXPECT_GT(yes, std::size_t{kIndexes * kQuestions / 40});
  }
}

// Each secret written or not as expected, by the plain set and its index.
void expect_writes(const AuthoritySet& set, const IndexedAuthority& indexed,
                   const std::vector<std::pair<SecretSelectorV1, bool>>& secrets) {
  for (const auto& [s, expected] : secrets) {
    EXPECT_EQ(set.can_write(s), expected);
    EXPECT_EQ(indexed.can_write(s), expected);
  }
}

// Grants told apart only far down a long path, or only by a label value,
// each asked about a secret or keyspace it covers and one it just misses.
TEST(IndexedAuthorityTest, FindsTheOneGrantAmongMany) {
  AuthoritySet set;
  Segments deep{"deep"};
  for (int level = 0; level < 30; ++level) deep.push_back("level");
  for (int n = 0; n < 200; ++n) {
    const std::string name = std::to_string(n);
    Segments path = deep;
    path.push_back(name);
    set.write.push_back(prefix(path));
    set.write.push_back(exact({"svc", "db"}, {equals("env", name)}));
    set.manage.push_back(ManageKeyspaceGrantV1{prefix({"app", name}, {in("env", {"dev", "prod" + name})}), {kRead}});
  }
  const IndexedAuthority indexed(set);
  Segments hit = deep;
  hit.push_back("117");
  hit.push_back("leaf");
  Segments miss = deep;
  miss.push_back("leaf");
  const std::vector<std::pair<SecretSelectorV1, bool>> secrets{
      {secret(hit), true},
      {secret(miss), false},
      {secret({"svc", "db"}, {{"env", "42"}}), true},
      {secret({"svc", "db"}, {{"env", "200"}}), false},
      {secret({"svc", "db", "x"}, {{"env", "42"}}), false},
      {secret({"app", "7", "x"}, {{"env", "prod7"}}), true},
      {secret({"app", "7", "x"}, {{"env", "prod8"}}), false},
  };
  expect_writes(set, indexed, secrets);
  const std::vector<std::pair<GrantPermissionV1, bool>> permissions{
      {read_permission(prefix({"app", "7", "sub"}, {equals("env", "prod7")})), true},
      {read_permission(exact({"app", "7"}, {in("env", {"dev", "prod7"})})), true},
      {read_permission(prefix({"app", "7"}, {in("env", {"dev", "prod8"})})), false},
      {read_permission(prefix({"app", "7"})), false},
      {write_permission(prefix({"app", "7"}, {equals("env", "dev")})), false},
      {read_permission(prefix({"app"}, {equals("env", "dev")})), false},
  };
  for (const auto& [p, expected] : permissions) {
    EXPECT_EQ(set.can_create_permission(p), expected);
    EXPECT_EQ(indexed.can_create_permission(p), expected);
  }
}

// Lists of values no other grant names, long enough that the index hashes
// them without its memo for a while, then lists that repeat one another,
// for which it takes the memo up again, at paths of their own and at one
// path, where each shared value files hundreds of grants under one hash:
// every value is found either way.
TEST(IndexedAuthorityTest, FindsListedValuesWhetherTheyRepeatOrNot) {
  AuthoritySet set;
  auto listed = [](const std::string& grant, int values) {
    Segments list;
    for (int v = 0; v < values; ++v) list.push_back(grant + "-" + std::to_string(v));
    std::sort(list.begin(), list.end());
    return list;
  };
  for (int g = 0; g < 20; ++g) {
    set.write.push_back(prefix({"distinct"}, {in("env", listed("d" + std::to_string(g), 1500))}));
  }
  Segments shared = listed("shared", 60);
  for (int g = 0; g < 400; ++g) {
    Segments list = shared;
    list.push_back("zz" + std::to_string(g));
    set.write.push_back(prefix({"repeated", std::to_string(g)}, {in("env", list)}));
  }
  for (int g = 0; g < 300; ++g) {
    Segments list = listed("common", 8);
    // Runs of grants listing a value, broken where a grant leaves it out.
    if (g % 3 == 0) list.erase(list.begin() + 3);
    if (g % 7 == 0) list.push_back("gap");
    list.push_back("own" + std::to_string(g));
    set.write.push_back(prefix({"one"}, {in("env", list)}));
  }
  const IndexedAuthority indexed(set);
  const std::vector<std::pair<SecretSelectorV1, bool>> secrets{
      {secret({"distinct", "s"}, {{"env", "d0-0"}}), true},
      {secret({"distinct", "s"}, {{"env", "d19-1499"}}), true},
      {secret({"distinct", "s"}, {{"env", "d19-1500"}}), false},
      {secret({"repeated", "399", "s"}, {{"env", "shared-59"}}), true},
      {secret({"repeated", "7", "s"}, {{"env", "zz7"}}), true},
      {secret({"repeated", "7", "s"}, {{"env", "zz8"}}), false},
      {secret({"one", "s"}, {{"env", "common-0"}}), true},
      {secret({"one", "s"}, {{"env", "common-7"}}), true},
      {secret({"one", "s"}, {{"env", "common-8"}}), false},
      {secret({"one", "s"}, {{"env", "common-3"}}), true},
      {secret({"one", "s"}, {{"env", "gap"}}), true},
      {secret({"one", "s"}, {{"env", "own0"}}), true},
      {secret({"one", "s"}, {{"env", "own299"}}), true},
      {secret({"one", "s"}, {{"env", "own300"}}), false},
  };
  expect_writes(set, indexed, secrets);
  // Every distinct value, wherever the index's sort put its filing.
  for (int g = 0; g < 20; ++g) {
    for (const auto& listed_value : listed("d" + std::to_string(g), 1500)) {
      const std::string value(listed_value);
      ASSERT_TRUE(indexed.can_write(secret({"distinct", "s"}, {{"env", value}}))) << value;
    }
  }
}

// Paths that begin alike, asked in orders that go deeper, back up, aside
// and deeper again, as the index hashes each only from where it parts from
// the one asked before it: each is answered as the plain rules answer it.
TEST(IndexedAuthorityTest, AnswersPathsAlikeWhateverOrderTheyComeIn) {
  AuthoritySet set;
  set.write.push_back(prefix({"a", "b", "c"}));
  set.write.push_back(exact({"a", "b"}));
  set.write.push_back(prefix({"a", "x"}));
  set.write.push_back(exact({"b", "b", "c"}));
  const IndexedAuthority indexed(set);
  std::vector<Segments> paths{{"a", "b", "c", "d"}, {"a", "b"},      {"a", "b", "c"},      {"a"},
                              {"a", "x", "c", "d"}, {"a", "b", "x"}, {"b", "b", "c"},      {"a", "bb", "c"},
                              {"a", "b", "c", "d", "e"}, {"b", "b"}, {"a", "b", "c", "e"}, {}};
  for (int order = 0; order < 3; ++order) {
    for (const auto& path : paths) EXPECT_EQ(indexed.can_write(secret(path)), set.can_write(secret(path)));
    if (order == 0) std::reverse(paths.begin(), paths.end());
    if (order == 1) std::stable_partition(paths.begin(), paths.end(), [](const Segments& p) { return p.size() % 2; });
  }
}

// Keyspaces that ask only for absent labels, each ruled out by a label the
// secret carries, are charged as they are looked at; one that the secret's
// labels do not rule out matches. Once the work is spent, the question
// answers no.
TEST(IndexedAuthorityTest, ChargesWhatItRulesOutAndAnswersNoOncePastTheLimit) {
  constexpr int kRuledOut = 1000;
  AuthoritySet set;
  for (int n = 0; n < kRuledOut; ++n) {
    set.write.push_back(prefix({"svc"}, {absent("a" + std::to_string(n)), absent("z")}));
  }
  set.write.push_back(prefix({"svc"}, {absent("q")}));
  const IndexedAuthority indexed(set);
  const auto in_reach = secret({"svc", "x"}, {{"z", "1"}});
  ASSERT_TRUE(set.can_write(in_reach));
  {
    MatchingWork work(1'000'000);
    EXPECT_TRUE(indexed.can_write(in_reach));
    EXPECT_GE(work.spent(), std::uint64_t{kRuledOut});
    EXPECT_FALSE(work.exceeded());
  }
  {
    MatchingWork work(kRuledOut / 2);
    EXPECT_FALSE(indexed.can_write(in_reach));
    EXPECT_TRUE(work.exceeded());
  }
  // Outside any count, nothing limits it.
  EXPECT_TRUE(indexed.can_write(in_reach));
}

// What a signer's records ask of its authority, filed by keyspace: a manage
// grant gained or lost must find every asker whose permission it lets its
// holder make, and no other, as the plain rule tells them apart one by one.
TEST(AskedPermissionsTest, FindsTheAskersAManageGrantAllows) {
  Generator generate(31, kSpreads[0]);
  std::size_t found = 0;
  for (int lists = 0; lists < 2000; ++lists) {
    validate::AskedPermissions asked;
    std::vector<GrantPermissionV1> permissions;
    for (auto n = lists % 40; n > 0; --n) permissions.push_back(generate.permission());
    for (std::uint32_t asker = 0; asker < permissions.size(); ++asker) {
      // An appointment, or a record asking only for the administrator.
      const bool administered = std::holds_alternative<grant_permission::Admin>(permissions[asker]) || asker % 9 == 0;
      asked.add(asker, administered ? nullptr : &permissions[asker]);
    }
    for (int question = 0; question < 20; ++question) {
      auto drawn = generate.permission();
      while (!std::holds_alternative<grant_permission::Manage>(drawn)) drawn = generate.permission();
      const ManageKeyspaceGrantV1& grant = std::get<grant_permission::Manage>(drawn);
      std::multiset<std::uint32_t> plain;
      for (std::uint32_t asker = 0; asker < permissions.size(); ++asker) {
        const bool administered =
            std::holds_alternative<grant_permission::Admin>(permissions[asker]) || asker % 9 == 0;
        if (!administered && manage_grant_allows(grant, permissions[asker])) plain.insert(asker);
      }
      std::multiset<std::uint32_t> filed;
      asked.allowed_by(grant, [&](std::uint32_t asker) { filed.insert(asker); });
      ASSERT_EQ(filed, plain) << "list " << lists << " question " << question;
      found += plain.size();
    }
  }
  EXPECT_GT(found, 5'000u);
}

// Key sets at one path are charged as they are walked, beyond twice the
// question's size, whether or not the secret holds them and whether or not
// they hold keyspaces of the kinds asked: one each, and one per key looked
// up. A question past the limit answers no, though a keyspace that matches
// lies further on.
TEST(IndexedAuthorityTest, ChargesTheKeySetsAtItsPathBeyondTheQuestionsSize) {
  constexpr int kReadKeySets = 50;
  constexpr int kKeySets = 200;
  AuthoritySet set;
  for (int n = 0; n < kReadKeySets; ++n) set.read.push_back(prefix({"svc"}, {present("r" + std::to_string(n))}));
  for (int n = 0; n < kKeySets; ++n) set.write.push_back(prefix({"svc"}, {equals("k" + std::to_string(n), "1")}));
  set.write.push_back(prefix({"svc"}, {present("z")}));
  const IndexedAuthority indexed(set);
  // One segment and one label: six units uncharged.
  const auto last = secret({"svc"}, {{"z", "1"}});
  ASSERT_TRUE(set.can_write(last));
  {
    MatchingWork work(1'000'000);
    EXPECT_TRUE(indexed.can_write(last));
    EXPECT_EQ(work.spent(), std::uint64_t{kReadKeySets + 2 * (kKeySets + 1) - 6});
  }
  {
    MatchingWork work(kKeySets / 2);
    EXPECT_FALSE(indexed.can_write(last));
    EXPECT_TRUE(work.exceeded());
  }
}

// Read and write keyspaces ruled out at one path both answer a reading
// question; each is confirmed once, charged its size, however many kinds
// the question asks.
TEST(IndexedAuthorityTest, ConfirmsWhatIsRuledOutAtAPathOnceForAllKinds) {
  constexpr int kRuledOut = 100;
  AuthoritySet set;
  for (int n = 0; n < kRuledOut; ++n) {
    set.read.push_back(prefix({"svc"}, {absent("a" + std::to_string(n)), absent("z")}));
    set.write.push_back(prefix({"svc"}, {absent("b" + std::to_string(n)), absent("z")}));
  }
  const IndexedAuthority indexed(set);
  const auto ruled_out = secret({"svc", "x"}, {{"z", "1"}});
  ASSERT_FALSE(set.can_read(ruled_out));
  MatchingWork work(1'000'000);
  EXPECT_FALSE(indexed.can_read(ruled_out));
  // One, a segment and two label matchers each.
  EXPECT_EQ(work.spent(), std::uint64_t{2 * kRuledOut * 4});
}

// Grants told apart by a conjunction of label values, as an organisation
// splits write access by team, environment and region: a secret's grant is
// found whole, and a secret that none covers confirms nothing in vain,
// however many grants share its path and some of its values.
TEST(IndexedAuthorityTest, FindsConjunctionsWholeWithoutConfirmingInVain) {
  AuthoritySet set;
  for (int team = 0; team < 4; ++team) {
    for (int env = 0; env < 8; ++env) {
      for (int region = 0; region < 12; ++region) {
        set.write.push_back(prefix({"team", std::to_string(team)},
                                   {equals("env", "e" + std::to_string(env)),
                                    in("region", {"r" + std::to_string(region), "s" + std::to_string(region)}),
                                    present("tier")}));
      }
    }
  }
  const IndexedAuthority indexed(set);
  const std::vector<std::pair<SecretSelectorV1, bool>> secrets{
      {secret({"team", "2", "db"}, {{"env", "e5"}, {"region", "s7"}, {"tier", "1"}}), true},
      {secret({"team", "2", "db"}, {{"env", "e5"}, {"region", "t7"}, {"tier", "1"}}), false},
      {secret({"team", "2", "db"}, {{"env", "e5"}, {"region", "r7"}}), false},
      {secret({"team", "9", "db"}, {{"env", "e5"}, {"region", "r7"}, {"tier", "1"}}), false},
      {secret({"team", "3"}, {{"env", "e0"}, {"extra", "x"}, {"region", "r0"}, {"tier", ""}}), true},
  };
  for (const auto& [s, expected] : secrets) {
    ASSERT_EQ(set.can_write(s), expected);
    MatchingWork work(1'000'000);
    EXPECT_EQ(indexed.can_write(s), expected);
    EXPECT_EQ(work.spent(), 0u);
  }
}

// Grants that cover the first of a long list of values but not the second
// are charged for the two values compared, not for the whole list, which
// would refuse an honest manager granting long lists.
TEST(IndexedAuthorityTest, ChargesTheValuesACoveringCheckCompares) {
  constexpr int kValues = 100;
  constexpr int kNearMisses = 10;
  Segments values;
  for (int n = 0; n < kValues; ++n) values.push_back("v" + std::string(n < 10 ? "0" : "") + std::to_string(n));
  AuthoritySet set;
  for (int n = 0; n < kNearMisses; ++n) {
    set.manage.push_back(ManageKeyspaceGrantV1{prefix({"app"}, {in("env", {values.front(), "w" + std::to_string(n)})}), {kRead}});
  }
  const IndexedAuthority indexed(set);
  const auto permission = read_permission(prefix({"app", "b"}, {in("env", values)}));
  ASSERT_FALSE(set.can_create_permission(permission));
  MatchingWork work(1'000'000);
  EXPECT_FALSE(indexed.can_create_permission(permission));
  EXPECT_GT(work.spent(), std::uint64_t{0});
  EXPECT_LT(work.spent(), std::uint64_t{kValues});
}

}  // namespace
}  // namespace morvik::core::authz
