// Authority propagation against the plain passes it must agree with, lists
// in the same order, on random graphs with nesting, cycles, self-membership
// and groups that hold nothing; and on a deep chain and many grants. The
// shared form of the authorities against the same passes: every answer and
// every authority written out.

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "core/overloaded.hpp"
#include "core/validate/authority_graph.hpp"
#include "core/validate/authority_propagation.hpp"
#include "support/core/selectors.hpp"

namespace morvik::testing {
namespace {

using core::validate::AuthorityMap;
using core::validate::SelectedAuthorizedRecords;

template <class Id>
Id id_of(std::uint8_t kind, std::uint32_t n) {
  return Id{core::HashValue{{kind, std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)}}};
}
core::UserId user(std::uint32_t n) { return id_of<core::UserId>(1, n); }
core::GroupId group(std::uint32_t n) { return id_of<core::GroupId>(2, n); }

void add_grant(SelectedAuthorizedRecords& selection, core::PrincipalRefV1 grantee, core::GrantPermissionV1 permission) {
  const auto id = id_of<core::GrantId>(3, static_cast<std::uint32_t>(selection.grants.size()));
  selection.grants.emplace(id, core::GrantRecordV1{id, {}, std::move(grantee), std::move(permission), 1});
}

void add_member(SelectedAuthorizedRecords& selection, std::uint32_t id_order, const core::GroupId& of,
                core::PrincipalRefV1 member) {
  const auto id = id_of<core::GroupMemberId>(4, id_order);
  selection.members.emplace(id, core::GroupMemberRecordV1{id, of, std::move(member), 1});
}

// The passes written plainly: grants in identifier order, then whole passes
// over the memberships, each merging a copy of the group's entry, until a
// pass changes nothing.
AuthorityMap plain_passes(const core::UserId& root, const SelectedAuthorizedRecords& selection) {
  AuthorityMap authorities;
  authorities.emplace(root, core::authz::AuthoritySet::root());
  for (const auto& [id, grant] : selection.grants) {
    auto& entry = authorities[grant->grantee];
    std::visit(
        [&](const auto& p) {
          using P = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<P, core::grant_permission::Read>) {
            core::authz::push_unique(entry.read, p.value);
          } else if constexpr (std::is_same_v<P, core::grant_permission::Write>) {
            core::authz::push_unique(entry.write, p.value);
          } else if constexpr (std::is_same_v<P, core::grant_permission::Manage>) {
            core::authz::push_unique(entry.manage, p);
          } else {
            entry.admin = true;
          }
        },
        *grant->permission);
  }
  for (bool changed = !selection.members.empty(); changed;) {
    changed = false;
    for (const auto& [id, membership] : selection.members) {
      auto found = authorities.find(core::PrincipalRefV1(membership->group_id));
      if (found == authorities.end()) continue;
      const auto inherited = found->second;
      auto& member = authorities[membership->member];
      for (const auto& s : inherited.read) changed |= core::authz::push_unique(member.read, s);
      for (const auto& s : inherited.write) changed |= core::authz::push_unique(member.write, s);
      for (const auto& m : inherited.manage) changed |= core::authz::push_unique(member.manage, m);
      if (inherited.admin && !member.admin) changed = member.admin = true;
    }
  }
  return authorities;
}

core::PrincipalRefV1 principal(std::mt19937& random, std::uint32_t users, std::uint32_t groups) {
  const auto n = random() % (users + groups);
  return n < users ? core::PrincipalRefV1(user(n)) : core::PrincipalRefV1(group(n - users));
}

// The label conditions a random keyspace adds: none, one, two, or only
// absent labels.
std::vector<core::KeyspaceLabelMatcherV1> random_labels(std::mt19937& random) {
  switch (random() % 6) {
    case 0: return {equals("env", "p")};
    case 1: return {in("env", {"d", "p"})};
    case 2: return {present("env"), equals("team", "t")};
    case 3: return {absent("env"), absent("team")};
    default: return {};
  }
}

// With `admins`, a quarter of the grants make administrators.
SelectedAuthorizedRecords random_selection(std::mt19937& random, std::uint32_t users, std::uint32_t groups,
                                           std::uint32_t most_grants = 8, std::uint32_t most_members = 12,
                                           bool admins = true) {
  SelectedAuthorizedRecords selection;
  for (auto n = random() % most_grants; n > 0; --n) {
    const auto keyspace = prefix({std::string(1, char('a' + random() % 4))}, random_labels(random));
    core::GrantPermissionV1 permission;
    switch (random() % (admins ? 4 : 3)) {
      case 0: permission = read_permission(keyspace); break;
      case 1: permission = write_permission(keyspace); break;
      case 2: permission = manage_permission(keyspace, {kRead}); break;
      default: permission = admin_permission(); break;
    }
    add_grant(selection, principal(random, users, groups), std::move(permission));
  }
  for (auto n = random() % most_members; n > 0; --n) {
    add_member(selection, random() % (8 * most_members), group(random() % groups), principal(random, users, groups));
  }
  return selection;
}

TEST(AuthorityPropagationTest, AgreesWithThePlainPassesOnRandomGraphs) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    const std::uint32_t users = 1 + random() % 4;
    const std::uint32_t groups = 1 + random() % 6;
    const auto selection = random_selection(random, users, groups);
    EXPECT_EQ(core::validate::propagate_authority(user(0), selection), plain_passes(user(0), selection))
        << "round " << round;
  }
}

TEST(AuthorityPropagationTest, ADeepChainAndManyGrantsReachTheBottom) {
  constexpr std::uint32_t kDepth = 3000;
  constexpr std::uint32_t kGrants = 3000;
  SelectedAuthorizedRecords selection;
  // Group n is a member of group n - 1; membership identifiers run against
  // the chain, so that the plain passes move one level per pass.
  for (std::uint32_t n = 1; n < kDepth; ++n) add_member(selection, kDepth - n, group(n - 1), group(n));
  add_member(selection, 0, group(kDepth - 1), user(1));
  add_grant(selection, group(0), read_permission(prefix({"app"})));
  add_grant(selection, group(0), admin_permission());
  for (std::uint32_t n = 0; n < kGrants; ++n) {
    add_grant(selection, user(2), write_permission(prefix({"app", std::to_string(n)})));
  }

  const auto authorities = core::validate::propagate_authority(user(0), selection);
  const auto& bottom = authorities.at(user(1));
  EXPECT_TRUE(bottom.admin);
  EXPECT_EQ(bottom.read, std::vector<core::authz::SharedKeyspace>{prefix({"app"})});
  const auto& granted = authorities.at(user(2)).write;
  ASSERT_EQ(granted.size(), kGrants);
  // Grants apply in identifier order, which here is the order made.
  for (std::uint32_t n = 0; n < kGrants; ++n) EXPECT_EQ(granted[n], prefix({"app", std::to_string(n)}));
  EXPECT_EQ(authorities.size(), kDepth + 3);
}

// Every user's answers from `graph`, and the readers of each secret,
// against the plain passes; `check_written_out` also every principal's
// authority written out.
void expect_answers_of(const core::validate::AuthorityGraph& graph, const SelectedAuthorizedRecords& selection,
                       std::uint32_t users, std::uint32_t groups, bool check_written_out) {
  static const std::vector<core::SecretSelectorV1> secrets{secret({"a"}),
                                                           secret({"a", "x"}),
                                                           secret({"b", "y"}),
                                                           secret({"c"}),
                                                           secret({"e"}),
                                                           secret({"a", "x"}, {{"env", "p"}}),
                                                           secret({"b", "y"}, {{"env", "d"}, {"team", "t"}}),
                                                           secret({"c"}, {{"team", "t"}})};
  static const std::vector<core::GrantPermissionV1> permissions{
      read_permission(prefix({"a", "x"})),
      read_permission(prefix({"b"})),
      write_permission(prefix({"c"})),
      manage_permission(prefix({"a"}), {kRead}),
      admin_permission(),
      read_permission(prefix({"a", "x"}, {equals("env", "p")})),
      read_permission(prefix({"b"}, {absent("env"), absent("team")})),
      write_permission(prefix({"c"}, {in("env", {"d", "p"}), equals("team", "t")}))};
  const auto plain = plain_passes(user(0), selection);
  auto plain_of = [&](const core::PrincipalRefV1& who) {
    const auto found = plain.find(who);
    return found == plain.end() ? core::authz::AuthoritySet{} : found->second;
  };
  for (std::uint32_t n = 0; n < users + groups; ++n) {
    const auto who = n < users ? core::PrincipalRefV1(user(n)) : core::PrincipalRefV1(group(n - users));
    const auto expected = plain_of(who);
    if (check_written_out) {
      EXPECT_EQ(graph.materialize(who), expected);
    }
    if (n >= users) continue;
    const auto view = graph.of(user(n));
    EXPECT_EQ(view.admin(), expected.admin);
    for (const auto& s : secrets) {
      EXPECT_EQ(view.can_read(s), expected.can_read(s));
      EXPECT_EQ(view.can_write(s), expected.can_write(s));
    }
    for (const auto& p : permissions) EXPECT_EQ(view.can_create_permission(p), expected.can_create_permission(p));
  }
  for (const auto& s : secrets) {
    std::vector<core::UserId> readers;
    for (std::uint32_t n = 0; n < users; ++n) {
      if (plain_of(user(n)).can_read(s)) readers.push_back(user(n));
    }
    EXPECT_EQ(graph.readers(s), readers);
  }
}

void expect_graph_answers(const SelectedAuthorizedRecords& selection, std::uint32_t users, std::uint32_t groups,
                          bool check_written_out) {
  const core::validate::AuthorityGraph graph(core::validate::own_authority(user(0), selection.grants),
                                             core::validate::live_memberships(selection.members));
  expect_answers_of(graph, selection, users, groups, check_written_out);
}

// Random graphs: small ones with administrators, every authority written
// out too; and users in many groups, beyond the few whose own indexes a
// question asks one by one, for whom the index of every principal's lists
// answers.
TEST(AuthorityGraphTest, AnswersAndWritesOutWhatThePlainPassesGive) {
  struct Graphs {
    const char* name;
    int rounds;
    std::uint32_t most_users;
    std::uint32_t least_groups, more_groups;
    std::uint32_t most_grants, most_members;
    bool admins;
  };
  const Graphs kinds[] = {
      {"small", 1000, 4, 1, 8, 8, 12, true},
      {"users in many groups", 200, 6, 8, 24, 40, 120, false},
  };
  std::mt19937 random(31);
  for (const auto& graphs : kinds) {
    for (int round = 0; round < graphs.rounds && !HasFailure(); ++round) {
      SCOPED_TRACE(std::string(graphs.name) + " round " + std::to_string(round));
      const std::uint32_t users = 1 + random() % graphs.most_users;
      const std::uint32_t groups = graphs.least_groups + random() % graphs.more_groups;
      const auto selection =
          random_selection(random, users, groups, graphs.most_grants, graphs.most_members, graphs.admins);
      expect_graph_answers(selection, users, groups, graphs.admins);
    }
  }
}

// A graph asked until it keeps what users reach and has indexed the
// holders, then given every principal's own authority from other grants
// over the same memberships, answers as the plain passes over those: also
// where a principal becomes or stops being an administrator or a holder
// of lists. A copy made before keeps answering as it did.
TEST(AuthorityGraphTest, ReplacedOwnAuthorityAnswersAsTheNewGrantsGive) {
  std::mt19937 random(43);
  for (int round = 0; round < 300 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::uint32_t users = 1 + random() % 6;
    const std::uint32_t groups = 4 + random() % 12;
    const auto before = random_selection(random, users, groups, 20, 60);
    auto after = random_selection(random, users, groups, 20, 1);
    after.members = before.members;
    std::vector<core::PrincipalRefV1> everyone;
    for (std::uint32_t n = 0; n < users; ++n) everyone.emplace_back(user(n));
    for (std::uint32_t n = 0; n < groups; ++n) everyone.emplace_back(group(n));
    // An entry for everyone, so that the graph holds every principal the
    // new grants name.
    auto own = core::validate::own_authority(user(0), before.grants);
    for (const auto& who : everyone) own.try_emplace(who);
    core::validate::AuthorityGraph graph(std::move(own), core::validate::live_memberships(before.members));
    expect_answers_of(graph, before, users, groups, false);
    // Every other round, a copy shares what the graph derived.
    std::optional<core::validate::AuthorityGraph> copy;
    if (round % 2) copy = graph;

    const auto own_after = core::validate::index_authorities(core::validate::own_authority(user(0), after.grants));
    // Some principals one at a time, the rest together.
    std::vector<std::pair<core::PrincipalRefV1, core::validate::SharedAuthority>> changes;
    for (const auto& who : everyone) {
      const auto found = own_after.find(who);
      changes.emplace_back(who, found == own_after.end() ? nullptr : found->second);
    }
    const std::size_t alone = random() % (changes.size() + 1);
    for (std::size_t n = 0; n < alone; ++n) graph.replace_own(std::span(&changes[n], 1));
    graph.replace_own(std::span(changes).subspan(alone));
    expect_answers_of(graph, after, users, groups, true);
    if (copy) expect_answers_of(*copy, before, users, groups, false);
  }
}

// Principals becoming and ceasing to be administrators and holders of lists,
// a few at a time, over graphs with nesting, cycles and repeated
// memberships: after every change the graph is the one a full link of the
// same authority and memberships makes, walks' sources and stand-ins
// included.
TEST(AuthorityGraphTest, StatusChangesLeaveTheGraphAFullLinkMakes) {
  using core::validate::AuthorityGraph;
  using core::validate::IndexedAuthorityMap;
  using core::validate::SharedAuthority;
  std::mt19937 random(59);
  const auto read = read_permission(prefix({"a"}));
  const auto manage = manage_permission(prefix({"b"}), {kRead});
  const auto write = write_permission(prefix({"c"}));
  const auto admin = admin_permission();
  auto indexed = [](std::vector<core::SharedBody<core::GrantPermissionV1>> permissions) -> SharedAuthority {
    return std::make_shared<const core::authz::IndexedAuthority>(core::validate::own_authority_of({}, permissions));
  };
  // None, an entry holding nothing, lists, manage grants, administrators
  // without lists and with.
  const SharedAuthority kinds[] = {nullptr,          indexed({}),       indexed({read}),
                                   indexed({manage}), indexed({admin}), indexed({admin, write})};
  for (int graph_round = 0; graph_round < 120 && !HasFailure(); ++graph_round) {
    SCOPED_TRACE("graph " + std::to_string(graph_round));
    const std::uint32_t users = 1 + random() % 12;
    const std::uint32_t groups = 2 + random() % 30;
    SelectedAuthorizedRecords selection;
    // Repeated identifiers overwrite, repeated pairs stay: both happen.
    const std::uint32_t memberships = random() % (3 * (users + groups));
    for (std::uint32_t n = 0; n < memberships; ++n) {
      add_member(selection, random() % (4 * memberships + 1), group(random() % groups), principal(random, users, groups));
    }
    const auto live = core::validate::live_memberships(selection.members);
    IndexedAuthorityMap own;
    for (std::uint32_t n = 0; n < users + groups; ++n) {
      own.emplace(n < users ? core::PrincipalRefV1(user(n)) : core::PrincipalRefV1(group(n - users)),
                  kinds[random() % std::size(kinds)]);
    }
    AuthorityGraph graph(own, live);
    for (int step = 0; step < 25 && !HasFailure(); ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      std::vector<std::pair<core::PrincipalRefV1, SharedAuthority>> changes;
      for (auto n = 1 + random() % 4; n > 0; --n) {
        const auto who = principal(random, users, groups);
        const auto& given = kinds[random() % std::size(kinds)];
        own.insert_or_assign(who, given);
        changes.emplace_back(who, given);
      }
      graph.replace_own(changes);
      EXPECT_TRUE(graph == AuthorityGraph(own, live));
    }
  }
}

// The rounds' graph of the groups, made from other grants (with entries of
// principals no membership names, users' among them or not, or from
// nothing at all) and asked questions, then given every principal's own
// entry: the graph a full build of those entries makes, answering as the
// plain passes do.
TEST(AuthorityGraphTest, TakingEveryEntryLeavesTheGraphAFullBuildMakes) {
  using core::validate::AuthorityGraph;
  using core::validate::IndexedAuthorityMap;
  std::mt19937 random(61);
  for (int round = 0; round < 400 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::uint32_t users = 1 + random() % 8;
    const std::uint32_t groups = 1 + random() % 16;
    auto selection = random_selection(random, users, groups, 20, 40);
    const auto earlier = random_selection(random, users, groups, 20, 1);
    const bool from_nothing = round % 7 == 0;
    if (from_nothing) selection.members.clear();
    const auto memberships = core::validate::live_memberships(selection.members);
    auto earlier_own = core::validate::index_authorities(core::validate::own_authority(user(0), earlier.grants));
    IndexedAuthorityMap groups_own(earlier_own.lower_bound(core::PrincipalRefV1(group(0))), earlier_own.end());
    AuthorityGraph graph = from_nothing ? AuthorityGraph()
                           : round % 2  ? AuthorityGraph(groups_own, memberships)
                                        : AuthorityGraph(earlier_own, memberships);
    for (std::uint32_t n = 0; n < users; ++n) graph.of(user(n)).can_read(secret({"a"}));

    const auto own = core::validate::index_authorities(core::validate::own_authority(user(0), selection.grants));
    graph.take_own(own);
    EXPECT_TRUE(graph == AuthorityGraph(own, memberships));
    expect_answers_of(graph, selection, users, groups, true);
  }
}

// Many groups, each a member of one group holding many grants: each holds
// a reference to that group, not a copy of its grants, and a member of the
// last one still sees all of them.
TEST(AuthorityGraphTest, ManyGroupsShareOneGroupsGrants) {
  constexpr std::uint32_t kGroups = 2000;
  constexpr std::uint32_t kGrants = 2000;
  SelectedAuthorizedRecords selection;
  for (std::uint32_t n = 0; n < kGrants; ++n) {
    add_grant(selection, group(0), read_permission(prefix({"app", std::to_string(n)})));
  }
  for (std::uint32_t n = 1; n < kGroups; ++n) add_member(selection, n, group(0), group(n));
  add_member(selection, kGroups, group(kGroups - 1), user(1));
  const core::validate::AuthorityGraph graph(core::validate::own_authority(user(0), selection.grants),
                                             core::validate::live_memberships(selection.members));
  const auto view = graph.of(user(1));
  EXPECT_TRUE(view.can_read(secret({"app", "0"})));
  EXPECT_TRUE(view.can_read(secret({"app", std::to_string(kGrants - 1)})));
  EXPECT_FALSE(view.can_write(secret({"app", "0"})));
  EXPECT_EQ(graph.materialize(user(1)).read.size(), kGrants);
}

// Users each below a different group of a long chain of groups holding
// grants: what they reach together grows with the square of the chain,
// more than a graph keeps, and the answers stay those of the propagation
// (which the plain passes check above; they would take long here).
TEST(AuthorityGraphTest, ReachBeyondWhatIsKeptIsWalkedAgain) {
  constexpr std::uint32_t kDepth = 100;
  SelectedAuthorizedRecords selection;
  for (std::uint32_t n = 1; n < kDepth; ++n) add_member(selection, n, group(n), group(n - 1));
  for (std::uint32_t n = 0; n < kDepth; ++n) {
    add_grant(selection, group(n), read_permission(prefix({"g" + std::to_string(n)})));
    add_member(selection, kDepth + n, group(n), user(1 + n));
  }
  const auto plain = core::validate::propagate_authority(user(0), selection);
  const core::validate::AuthorityGraph graph(core::validate::own_authority(user(0), selection.grants),
                                             core::validate::live_memberships(selection.members));
  for (std::uint32_t n = 0; n < kDepth; ++n) {
    const auto view = graph.of(user(1 + n));
    // User 1 + n reaches groups n up to the top.
    for (std::uint32_t g : {std::uint32_t{0}, n, kDepth - 1}) {
      const auto s = secret({"g" + std::to_string(g)});
      EXPECT_EQ(view.can_read(s), plain.at(user(1 + n)).can_read(s)) << n << " " << g;
    }
  }
}

// A principal's own lists hold the first of each distinct keyspace and
// manage grant its grants name, in the grants' order, as pushing them one by
// one onto the plain lists does: among many grants that repeat long `In`
// lists differing only at their ends, and that repeat one another.
TEST(OwnAuthorityTest, KeepsTheFirstOfEachDistinctListInTheGrantsOrder) {
  std::mt19937 random(67);
  Segments shared;
  for (int v = 0; v < 40; ++v) shared.push_back("v" + std::to_string(v));
  auto keyspace = [&]() {
    Segments values = shared;
    values.resize(random() % 2 ? shared.size() : 2);
    values.push_back("w" + std::to_string(random() % 6));
    auto labels = std::vector{in("env", values)};
    if (random() % 3 == 0) labels.push_back(equals("tier", std::to_string(random() % 2)));
    return prefix({"app", std::to_string(random() % 3)}, std::move(labels));
  };
  for (int round = 0; round < 60 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<core::GrantPermissionV1> grants;
    for (auto n = random() % 120; n > 0; --n) {
      switch (random() % 4) {
        case 0: grants.push_back(read_permission(keyspace())); break;
        case 1: grants.push_back(write_permission(keyspace())); break;
        case 2: grants.push_back(manage_permission(keyspace(), {random() % 2 ? kRead : kWrite})); break;
        default: grants.push_back(grants.empty() ? admin_permission() : grants[random() % grants.size()]);
      }
    }
    std::vector<core::SharedBody<core::GrantPermissionV1>> permissions;
    core::authz::AuthoritySet plain;
    for (const auto& grant : grants) {
      permissions.push_back(grant);
      std::visit(core::Overloaded{
                     [&](const core::grant_permission::Read& p) { core::authz::push_unique(plain.read, p.value); },
                     [&](const core::grant_permission::Write& p) { core::authz::push_unique(plain.write, p.value); },
                     [&](const core::grant_permission::Manage& p) { core::authz::push_unique(plain.manage, p); },
                     [&](const auto&) { plain.admin = true; },
                 },
                 grant);
    }
    EXPECT_EQ(core::validate::own_authority_of({}, permissions), plain);
  }
}

}  // namespace
}  // namespace morvik::testing
