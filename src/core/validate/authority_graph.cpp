#include "core/validate/authority_graph.hpp"

#include <algorithm>
#include <concepts>
#include <span>
#include <tuple>
#include <utility>
#include <unordered_set>

#include "core/authz/authority_kinds.hpp"
#include "core/authz/matching_work.hpp"
#include "core/validate/authority_propagation.hpp"
#include "core/validate/principal_order.hpp"

namespace morvik::core::validate {
namespace {

bool holds_lists(const authz::IndexedAuthority* own) { return own && own->holds_lists(); }
bool administers(const authz::IndexedAuthority* own) { return own && own->set().admin; }

// Through at most this many holders, a user's question asks each holder's
// own index; through more, the index of every principal's lists.
constexpr std::size_t kFewHolders = 4;

// How many keyspaces a principal's own lists add to the holder index.
std::uint64_t keyspaces_of(const authz::IndexedAuthority* own) {
  if (!own) return 0;
  const auto& set = own->set();
  return set.read.size() + set.write.size() + set.manage.size();
}

}  // namespace

IndexedAuthorityMap index_authorities(AuthorityMap authorities) {
  IndexedAuthorityMap indexed;
  for (auto& [principal, set] : authorities) {
    indexed.emplace_hint(indexed.end(), principal, authz::IndexedAuthority::shared(std::move(set)));
  }
  return indexed;
}

bool AuthorityGraph::same_node(Index node, const AuthorityGraph& other) const {
  const Node& mine = nodes_[node];
  const Node& theirs = other.nodes_[node];
  const authz::IndexedAuthority* own = own_of(node);
  const authz::IndexedAuthority* other_own = other.own_of(node);
  const bool same_own = own == other_own || (own && other_own && own->set() == other_own->set());
  return same_own && mine.admin == theirs.admin && mine.sources == theirs.sources &&
         mine.reaches == theirs.reaches && mine.stand_in == theirs.stand_in;
}

bool AuthorityGraph::operator==(const AuthorityGraph& other) const {
  if (words_ != other.words_ || ids_ != other.ids_ || memberships_ != other.memberships_) return false;
  for (Index i = 0; i < nodes_.size(); ++i) {
    if (!same_node(i, other)) return false;
  }
  return true;
}

SharedAuthority AuthorityGraph::give_own(Index node, SharedAuthority own) {
  Index& at = nodes_[node].own;
  if (at != kNone) return std::exchange(owns_[at], std::move(own));
  if (own) {
    at = static_cast<Index>(owns_.size());
    owns_.push_back(std::move(own));
  }
  return nullptr;
}

PrincipalRefV1 AuthorityGraph::principal_of(Index node) const {
  if (group_word(words_[node])) return principal_ref::Group{ids_[node]};
  return principal_ref::User{ids_[node]};
}

AuthorityGraph::AuthorityGraph(AuthorityMap own, std::vector<GroupMemberIdInputV1> memberships)
    : AuthorityGraph(index_authorities(std::move(own)), std::move(memberships)) {}

AuthorityGraph::AuthorityGraph(IndexedAuthorityMap own, std::vector<GroupMemberIdInputV1> memberships) {
  // Sorted by their words first: most comparisons then read no identifier.
  // Each carries where it was named, the entries' places first and then
  // each membership's group and member, so that none is looked up again. A
  // word tells its principal's kind, so the identifier alone tells two
  // principals of one word apart.
  struct Naming {
    std::uint64_t word;
    HashValue id;
    std::uint32_t place;
    bool operator<(const Naming& other) const { return std::tie(word, id) < std::tie(other.word, other.id); }
  };
  std::vector<Naming> named;
  named.reserve(own.size() + 2 * memberships.size());
  auto name = [&](std::uint64_t word, const HashValue& id) {
    named.push_back({word, id, static_cast<std::uint32_t>(named.size())});
  };
  for (const auto& [principal, set] : own) name(order_word(principal), principal_id(principal));
  for (const auto& membership : memberships) {
    name(order_word(1, membership.group_id.hash), membership.group_id.hash);
    name(order_word(membership.member), principal_id(membership.member));
  }
  // The names, each at its place, hold what the graph needs of the
  // memberships: the list goes before they are sorted.
  const std::size_t membership_count = memberships.size();
  memberships = std::vector<GroupMemberIdInputV1>();
  std::sort(named.begin(), named.end());
  // Counted first: the graph keeps these for as long as it lives.
  std::size_t distinct = 0;
  for (std::size_t n = 0; n < named.size(); ++n) {
    distinct += n == 0 || named[n - 1].word != named[n].word || named[n - 1].id != named[n].id;
  }
  words_.reserve(distinct);
  ids_.reserve(distinct);
  std::vector<Index> node_of(named.size());
  for (std::size_t n = 0; n < named.size(); ++n) {
    // Against the last one kept: the named ones before have moved into it.
    if (n == 0 || words_.back() != named[n].word || ids_.back() != named[n].id) {
      words_.push_back(named[n].word);
      ids_.push_back(std::move(named[n].id));
    }
    node_of[named[n].place] = static_cast<Index>(ids_.size() - 1);
  }
  named = std::vector<Naming>();
  nodes_.resize(ids_.size());
  owns_.reserve(own.size());
  Index place = 0;
  for (auto& [principal, set] : own) give_own(node_of[place++], std::move(set));
  // What the graph took from its arguments goes before it derives the rest.
  own = {};

  const std::size_t count = nodes_.size();
  memberships_.reserve(membership_count);
  for (std::size_t m = 0; m < membership_count; ++m) {
    const Index group = node_of[place++];
    const Index member = node_of[place++];
    memberships_.emplace_back(group, member);
  }
  node_of = std::vector<Index>();
  list_memberships();
  std::vector<Index> everyone(count);
  for (Index i = 0; i < count; ++i) everyone[i] = i;
  link(everyone, everyone);
}

std::span<const AuthorityGraph::Index> AuthorityGraph::members_of(Index group) const { return members_[group]; }

std::span<const AuthorityGraph::Index> AuthorityGraph::groups_of(Index member) const { return groups_[member]; }

void AuthorityGraph::list_memberships() {
  // The old lists go before the new ones are made.
  members_ = {};
  groups_ = {};
  const std::span<const std::pair<Index, Index>> memberships(memberships_);
  members_ = FlatLists<Index>::of_entries(nodes_.size(), memberships);
  groups_ = FlatLists<Index>::of_entries(
      nodes_.size(), memberships, [](const auto& m) { return m.second; }, [](const auto& m) { return m.first; });
}

std::uint32_t AuthorityGraph::next_mark() {
  if (++met_mark_ == 0) {
    std::fill(met_.begin(), met_.end(), 0);
    met_mark_ = 1;
  }
  return met_mark_;
}

template <class OwnFlag>
std::uint64_t AuthorityGraph::close_downward(std::span<const Index> changed, bool Node::*flag, OwnFlag own_flag,
                                             std::vector<Index>* moved) {
  std::uint64_t work = 0;
  // What may lose it: the nodes it reached through a changed one that no
  // longer gives it of its own. Any other node that has it is still given
  // it by a path that passes none of them.
  const std::uint32_t losing = next_mark();
  std::vector<Index> lost;
  auto may_lose = [&](Index i) {
    if (nodes_[i].*flag && !own_flag(i) && met_[i] != losing) {
      met_[i] = losing;
      lost.push_back(i);
    }
  };
  for (Index i : changed) may_lose(i);
  for (std::size_t next = 0; next < lost.size(); ++next) {
    const auto members = members_of(lost[next]);
    work += 1 + members.size();
    for (Index member : members) may_lose(member);
  }
  for (Index i : lost) nodes_[i].*flag = false;

  // Given again from what keeps it, and newly to what gained it.
  std::vector<Index> work_list;
  auto give = [&](Index i) {
    if (nodes_[i].*flag) return;
    nodes_[i].*flag = true;
    work_list.push_back(i);
    if (moved && met_[i] != losing) moved->push_back(i);
  };
  for (Index i : lost) {
    const auto groups = groups_of(i);
    work += groups.size();
    if (std::any_of(groups.begin(), groups.end(), [&](Index group) { return nodes_[group].*flag; })) give(i);
  }
  for (Index i : changed) {
    if (own_flag(i)) give(i);
  }
  while (!work_list.empty()) {
    const Index group = work_list.back();
    work_list.pop_back();
    const auto members = members_of(group);
    work += 1 + members.size();
    for (Index member : members) give(member);
  }
  if (moved) {
    for (Index i : lost) {
      if (!(nodes_[i].*flag)) moved->push_back(i);
    }
  }
  return work;
}

AuthorityGraph::Reaching AuthorityGraph::reaching_of(Index node, std::uint64_t& work) const {
  Reaching found;
  ++work;
  if (!nodes_[node].reaches) return found;
  found.own_source = holds_lists(own_of(node));
  for (Index group : groups_of(node)) {
    ++work;
    if (!nodes_[group].reaches) continue;
    if (found.first == kNone) {
      found.first = group;
    } else if (group != found.first) {
      found.own_source = true;
      break;
    }
  }
  found.own_source |= found.first == kNone;
  return found;
}

std::uint64_t AuthorityGraph::link(std::span<const Index> administering, std::span<const Index> listing) {
  met_.resize(nodes_.size(), 0);
  // Admin passes down to every member, however deep; so does reaching some
  // list at all.
  std::uint64_t work = close_downward(administering, &Node::admin,
                                      [this](Index node) { return administers(own_of(node)); }, nullptr);
  std::vector<Index> moved;
  work += close_downward(listing, &Node::reaches, [this](Index node) { return holds_lists(own_of(node)); }, &moved);
  const auto below = affected_by(listing, moved, work);
  const auto before = derive_stand_ins(below, work);
  return work + move_sources(below, before);
}

std::vector<AuthorityGraph::Index> AuthorityGraph::affected_by(std::span<const Index> listing,
                                                               std::span<const Index> moved, std::uint64_t& work) {
  // A node whose lists or reach changed, and the members of one whose
  // stand-in may. A node that reaches no list before and after, or stands
  // for itself before and after, changes no member's.
  const std::uint32_t affected = next_mark();
  std::vector<Index> below;
  auto affect = [&](Index i) {
    if (met_[i] != affected) {
      met_[i] = affected;
      below.push_back(i);
    }
  };
  for (Index i : listing) affect(i);
  for (Index i : moved) affect(i);
  for (std::size_t next = 0; next < below.size(); ++next) {
    const Index at = below[next];
    const auto members = members_of(at);
    if (members.empty()) continue;
    const Node& node = nodes_[at];
    const bool reached_before = node.stand_in != kNone;
    if (node.reaches == reached_before) {
      if (!node.reaches) continue;
      if (node.stand_in == at && reaching_of(at, work).own_source) continue;
    }
    work += members.size();
    for (Index member : members) affect(member);
  }
  return below;
}

std::vector<AuthorityGraph::Index> AuthorityGraph::derive_stand_ins(std::span<const Index> below,
                                                                    std::uint64_t& work) {
  // A principal holding no list itself and reaching lists through one group
  // only stands for that group's nearest source: walks skip it.
  constexpr Index kPending = kNone - 1;
  std::vector<Index> before(below.size());
  for (std::size_t n = 0; n < below.size(); ++n) before[n] = std::exchange(nodes_[below[n]].stand_in, kPending);
  std::vector<Index> path;
  for (Index i : below) {
    if (nodes_[i].stand_in != kPending) continue;
    Index at = i;
    path.clear();
    // Such a chain ends at a principal holding lists or reaching several,
    // or one whose stand-in did not change: one reaching lists through one
    // group only cannot close a cycle.
    while (nodes_[at].stand_in == kPending && path.size() <= nodes_.size()) {
      const auto reaching = reaching_of(at, work);
      if (!nodes_[at].reaches) {
        nodes_[at].stand_in = kNone;
      } else if (reaching.own_source) {
        nodes_[at].stand_in = at;
      } else {
        path.push_back(at);
        at = reaching.first;
      }
    }
    for (Index skipped : path) nodes_[skipped].stand_in = nodes_[at].stand_in;
  }
  return before;
}

std::uint64_t AuthorityGraph::move_sources(std::span<const Index> below, std::span<const Index> before) {
  // A member's sources change by what each of its groups stood for before
  // and stands for now, each membership counted: a member of many groups
  // pays for those that changed, not for every one of its groups.
  std::uint64_t work = 0;
  auto for_each_changed = [&](auto take) {
    for (std::size_t n = 0; n < below.size(); ++n) {
      const Index was = before[n];
      const Index now = nodes_[below[n]].stand_in;
      if (was != now) take(was, now, members_of(below[n]));
    }
  };
  // Counted first: a graph's first linking changes every member's sources,
  // at the peak of a resolution.
  std::size_t count = 0;
  for_each_changed([&](Index was, Index now, std::span<const Index> members) {
    count += members.size() * ((was != kNone) + (now != kNone));
  });
  std::vector<SourceChange> changes;
  changes.reserve(count);
  for_each_changed([&](Index was, Index now, std::span<const Index> members) {
    work += members.size();
    for (Index member : members) {
      if (was != kNone) changes.push_back({member, was, -1});
      if (now != kNone) changes.push_back({member, now, 1});
    }
  });
  std::sort(changes.begin(), changes.end());
  for (auto from = changes.begin(); from != changes.end();) {
    const auto to = std::find_if(from, changes.end(), [&](const SourceChange& c) { return c.member != from->member; });
    change_sources(nodes_[from->member], std::span<const SourceChange>(from, to));
    from = to;
  }
  return work;
}

void AuthorityGraph::change_sources(Node& node, std::span<const SourceChange> changes) {
  const auto& held = node.sources;
  std::vector<Node::Source> sources;
  sources.reserve(held.size() + changes.size());
  std::size_t i = 0;
  auto change = changes.begin();
  while (i < held.size() || change != changes.end()) {
    const Index source = change == changes.end() || (i < held.size() && held[i].node < change->source)
                             ? held[i].node
                             : change->source;
    std::int64_t count = 0;
    if (i < held.size() && held[i].node == source) count = held[i++].uses;
    for (; change != changes.end() && change->source == source; ++change) count += change->by;
    if (count != 0) sources.push_back({source, static_cast<Index>(count)});
  }
  node.sources = ShortList<Node::Source>(sources);
}

std::uint64_t AuthorityGraph::replace_own(std::span<const std::pair<PrincipalRefV1, SharedAuthority>> changes) {
  std::vector<Index> administering;
  std::vector<Index> listing;
  // What the lists alone change, for a graph whose walks stay.
  std::vector<std::pair<Index, SharedAuthority>> replaced;
  for (const auto& [principal, own] : changes) {
    const auto at = find(principal);
    if (!at) continue;
    SharedAuthority old = give_own(*at, own);
    if (administers(old.get()) != administers(own.get())) administering.push_back(*at);
    if (holds_lists(old.get()) != holds_lists(own.get())) listing.push_back(*at);
    replaced.emplace_back(*at, std::move(old));
  }
  std::uint64_t work = changes.size();
  if (!administering.empty() || !listing.empty()) {
    work += link(administering, listing);
    derived_ = std::make_shared<Derived>();
    return work;
  }
  if (derived_.use_count() > 1) {
    derived_ = std::make_shared<Derived>();
    return work;
  }
  // The walks stop where they did: what each node reaches stays, and only
  // what indexes the lists themselves goes.
  Derived& derived = *derived_;
  derived.holders = std::make_unique<Holders>();
  derived.asked = 0;
  derived.made = false;
  if (derived.keyspaces) {
    for (const auto& [at, old] : replaced) {
      if (!nodes_[at].admin) *derived.keyspaces += keyspaces_of(own_of(at)) - keyspaces_of(old.get());
    }
  }
  return work;
}

void AuthorityGraph::take_own(IndexedAuthorityMap own) {
  std::vector<Index> administering;
  std::vector<Index> listing;
  {
    // Each entry's node, or its place among the principals the graph
    // gains, which `own`, in principal order, need not hold in the order of
    // words. The entries move out, and the map goes before the graph grows;
    // what carried them, before the walks.
    std::vector<bool> kept(nodes_.size(), false);
    std::vector<std::pair<Index, SharedAuthority>> held;
    std::vector<std::pair<std::pair<std::uint64_t, PrincipalRefV1>, SharedAuthority>> added;
    for (auto& [principal, set] : own) {
      const auto word = order_word(principal);
      if (const auto at = find(word, principal)) {
        kept[*at] = true;
        held.emplace_back(*at, std::move(set));
      } else {
        added.push_back({{word, principal}, std::move(set)});
      }
    }
    own.clear();
    std::sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Named placed;
    placed.reserve(added.size());
    for (const auto& [named, set] : added) placed.push_back(named);
    for (Index i = 0; i < nodes_.size(); ++i) kept[i] = kept[i] || !groups_of(i).empty() || !members_of(i).empty();
    const auto moved_to = renumber(std::move(placed), kept);

    // The gained nodes fill, in order, the places no node moved to.
    std::vector<SharedAuthority> given(nodes_.size());
    std::vector<bool> was_node(nodes_.size(), false);
    for (Index to : moved_to) {
      if (to != kNone) was_node[to] = true;
    }
    for (auto& [at, set] : held) given[moved_to[at]] = std::move(set);
    auto next = added.begin();
    for (Index i = 0; i < nodes_.size(); ++i) {
      if (!was_node[i]) given[i] = std::move((next++)->second);
    }
    for (Index i = 0; i < nodes_.size(); ++i) {
      SharedAuthority old = give_own(i, std::move(given[i]));
      if (administers(old.get()) != administers(own_of(i))) administering.push_back(i);
      if (holds_lists(old.get()) != holds_lists(own_of(i))) listing.push_back(i);
    }
  }
  link(administering, listing);
}

std::vector<AuthorityGraph::Index> AuthorityGraph::renumber(Named added, const std::vector<bool>& kept) {
  std::vector<Index> moved_to(nodes_.size(), kNone);
  std::vector<std::uint64_t> words;
  std::vector<HashValue> ids;
  std::vector<Node> nodes;
  // What a dropped node held goes with it.
  std::vector<SharedAuthority> owns;
  const std::size_t count = nodes_.size() + added.size();
  words.reserve(count);
  ids.reserve(count);
  nodes.reserve(count);
  auto place = [&](std::uint64_t word, HashValue id, Node node) {
    words.push_back(word);
    ids.push_back(std::move(id));
    nodes.push_back(std::move(node));
  };
  auto before = [&](const Named::value_type& gained, Index i) {
    return gained.first < words_[i] || (gained.first == words_[i] && principal_id(gained.second) < ids_[i]);
  };
  auto gained = added.begin();
  for (Index i = 0; i <= nodes_.size(); ++i) {
    const bool last = i == nodes_.size();
    // A gained principal is a member of no group and has none.
    for (; gained != added.end() && (last || before(*gained, i)); ++gained) {
      place(gained->first, principal_id(gained->second), Node{});
    }
    if (last) break;
    if (!kept[i]) continue;
    moved_to[i] = static_cast<Index>(nodes.size());
    Node& node = nodes_[i];
    if (node.own != kNone) {
      SharedAuthority& own = owns_[node.own];
      node.own = own ? static_cast<Index>(owns.size()) : kNone;
      if (own) owns.push_back(std::move(own));
    }
    place(words_[i], std::move(ids_[i]), std::move(node));
  }
  auto move = [&](Index& at) { at = moved_to[at]; };
  for (auto& node : nodes) {
    for (auto& source : node.sources) move(source.node);
    if (node.stand_in != kNone) move(node.stand_in);
  }
  for (auto& [group, member] : memberships_) {
    move(group);
    move(member);
  }
  words_ = std::move(words);
  ids_ = std::move(ids);
  nodes_ = std::move(nodes);
  owns_ = std::move(owns);
  // Membership order survives renumbering, so the members' and groups'
  // lists come out as they were, under the nodes' new numbers.
  list_memberships();
  met_.assign(nodes_.size(), 0);
  met_mark_ = 0;
  derived_ = std::make_shared<Derived>();
  return moved_to;
}

template <class Principal>
std::optional<AuthorityGraph::Index> AuthorityGraph::find(std::uint64_t word, const Principal& principal) const {
  // One word is one kind of principal: the identifiers alone tell them apart.
  const auto [first, last] = std::equal_range(words_.begin(), words_.end(), word);
  const auto from = ids_.begin() + (first - words_.begin());
  const auto to = ids_.begin() + (last - words_.begin());
  const HashValue* id;
  if constexpr (std::same_as<Principal, UserId>) {
    id = &principal.hash;
  } else {
    id = &principal_id(principal);
  }
  const auto it = std::lower_bound(from, to, *id);
  if (it == to || *it != *id) return std::nullopt;
  return static_cast<Index>(it - ids_.begin());
}

std::optional<AuthorityGraph::Index> AuthorityGraph::find(const PrincipalRefV1& principal) const {
  return find(order_word(principal), principal);
}

AuthorityView AuthorityGraph::of(const UserId& user_id) const {
  return AuthorityView(this, find(order_word(0, user_id.hash), user_id));
}

std::vector<AuthorityGraph::Index> AuthorityGraph::reached_from(Index start) const {
  std::vector<bool> met(nodes_.size(), false);
  std::vector<Index> reached{start};
  met[start] = true;
  for (std::size_t next = 0; next < reached.size(); ++next) {
    for (Index group : groups_of(reached[next])) {
      if (!met[group]) {
        met[group] = true;
        reached.push_back(group);
      }
    }
  }
  return reached;
}

authz::AuthoritySet AuthorityGraph::materialize(const PrincipalRefV1& principal) const {
  const auto start = find(principal);
  if (!start) return {};
  // The passes over the memberships treat the part of the graph the
  // principal reaches as they treat it within the whole: nothing outside
  // reaches in.
  const auto reached = reached_from(*start);
  std::vector<bool> inside(nodes_.size(), false);
  AuthorityMap own;
  for (Index i : reached) {
    inside[i] = true;
    if (own_of(i)) own.emplace(principal_of(i), own_of(i)->set());
  }
  std::vector<GroupMemberIdInputV1> memberships;
  for (const auto& [group, member] : memberships_) {
    if (inside[member]) {
      memberships.push_back({GroupId{ids_[group]}, principal_of(member)});
    }
  }
  auto whole = pass_down(std::move(own), memberships);
  auto found = whole.find(principal);
  return found == whole.end() ? authz::AuthoritySet{} : std::move(found->second);
}

bool AuthorityView::admin() const { return node_ && graph_->nodes_[*node_].admin; }

AuthorityGraph::Reached AuthorityGraph::reached(Index node) const {
  Derived& derived = *derived_;
  {
    std::lock_guard lock(derived.mutex);
    if (auto found = derived.reached.find(node); found != derived.reached.end()) return {&found->second, {}};
  }
  // Through the sources, however deep, each once.
  Reached found;
  std::unordered_set<Index> met{node};
  std::vector<Index> work;
  auto follow = [&](Index at) {
    for (const auto& source : nodes_[at].sources) work.push_back(source.node);
  };
  follow(node);
  std::uint64_t steps = 0;
  while (!work.empty()) {
    const Index at = work.back();
    work.pop_back();
    if (!met.insert(at).second) continue;
    ++steps;
    if (holds_lists(own_of(at))) found.made.push_back(at);
    follow(at);
  }
  std::sort(found.made.begin(), found.made.end());
  // Kept while what is kept stays within a few times the principals and
  // memberships: nested groups can make what every user reaches together
  // grow with their product.
  std::lock_guard lock(derived.mutex);
  if (derived.kept + found.made.size() <= 4 * (nodes_.size() + memberships_.size()) + 1024) {
    const std::size_t size = found.made.size();
    auto [slot, added] = derived.reached.emplace(node, std::move(found.made));
    if (added) derived.kept += size;
    return {&slot->second, {}};
  }
  authz::MatchingWork::charge(steps);
  return found;
}

bool AuthorityGraph::through_holder_index(std::size_t holders, std::size_t question) const {
  Derived& derived = *derived_;
  std::lock_guard lock(derived.mutex);
  if (derived.made) return true;
  if (!derived.keyspaces) {
    derived.keyspaces = 0;
    for (Index i = 0; i < nodes_.size(); ++i) {
      if (!nodes_[i].admin) *derived.keyspaces += keyspaces_of(own_of(i));
    }
  }
  derived.asked += std::uint64_t{holders} * question;
  derived.made = derived.asked > *derived.keyspaces;
  return derived.made;
}

const authz::HolderIndex& AuthorityGraph::holder_index() const {
  Derived& derived = *derived_;
  Holders& holders = *derived.holders;
  std::call_once(holders.indexed, [&] {
    std::vector<std::pair<authz::HolderIndex::Holder, const authz::AuthoritySet*>> authorities;
    for (Index i = 0; i < nodes_.size(); ++i) {
      if (holds_lists(own_of(i)) && !nodes_[i].admin) authorities.emplace_back(i, &own_of(i)->set());
    }
    holders.index = authz::HolderIndex(authorities);
  });
  return holders.index;
}

std::vector<UserId> AuthorityGraph::readers(const SecretSelectorV1& secret) const {
  // The holders of a keyspace matching the secret: by the index of every
  // principal's lists if the graph has made it, else each holder by its own
  // index, most of which validation has made already.
  bool made = false;
  {
    std::lock_guard lock(derived_->mutex);
    made = derived_->made;
  }
  const authz::SecretQuestion question(secret);
  std::vector<Index> work;
  if (made) {
    work = holder_index().holders_matching(question, authz::authority_kind::reading());
  } else {
    for (Index i = 0; i < nodes_.size(); ++i) {
      if (holds_lists(own_of(i)) && !nodes_[i].admin && own_of(i)->can_read(question)) work.push_back(i);
    }
  }
  // Everyone below them, and every administrator.
  std::vector<bool> reads(nodes_.size(), false);
  for (Index at : work) reads[at] = true;
  while (!work.empty()) {
    const Index group = work.back();
    work.pop_back();
    for (Index member : members_of(group)) {
      if (!reads[member]) {
        reads[member] = true;
        work.push_back(member);
      }
    }
  }
  std::vector<UserId> users;
  for (Index i = 0; i < nodes_.size(); ++i) {
    if (!group_word(words_[i]) && (reads[i] || nodes_[i].admin)) users.push_back(UserId{ids_[i]});
  }
  return users;  // principal order puts users first, by identifier
}

template <class Holds, class Among>
bool AuthorityView::any_reached(std::size_t question, Holds holds, Among among) const {
  if (!node_) return false;
  const auto& nodes = graph_->nodes_;
  auto held = [&](std::uint32_t i) {
    const authz::IndexedAuthority* own = graph_->own_of(i);
    return own && holds(*own);
  };
  if (held(*node_)) return true;
  const auto& first = nodes[*node_].sources;
  if (first.empty()) return false;
  // The usual case: one group, which reaches nothing further.
  if (first.size() == 1 && nodes[first.front().node].sources.empty()) return held(first.front().node);
  const auto reached = graph_->reached(*node_);
  const auto& holders = reached.holders();
  if (holders.size() <= kFewHolders || !graph_->through_holder_index(holders.size(), question)) {
    return std::any_of(holders.begin(), holders.end(), held);
  }
  return among(graph_->holder_index(), std::span<const std::uint32_t>(holders));
}

bool AuthorityView::can_read(const SecretSelectorV1& secret) const {
  if (admin()) return true;
  // Its labels hashed once, for every index asked.
  const authz::SecretQuestion question(secret);
  return any_reached(question.size(), [&](const authz::IndexedAuthority& own) { return own.can_read(question); },
                     [&](const authz::HolderIndex& index, std::span<const std::uint32_t> holders) {
                       return index.any_matching(question, authz::authority_kind::reading(), holders);
                     });
}

bool AuthorityView::can_write(const SecretSelectorV1& secret) const {
  if (admin()) return true;
  // Its labels hashed once, for every index asked.
  const authz::SecretQuestion question(secret);
  return any_reached(question.size(), [&](const authz::IndexedAuthority& own) { return own.can_write(question); },
                     [&](const authz::HolderIndex& index, std::span<const std::uint32_t> holders) {
                       return index.any_matching(question, authz::authority_kind::writing(), holders);
                     });
}

bool AuthorityView::can_create_permission(const GrantPermissionV1& permission) const {
  if (admin()) return true;
  const auto granting = authz::authority_kind::granting(permission);
  return granting &&
         any_reached(1 + granting->first->labels->size(),
                     [&](const authz::IndexedAuthority& own) { return own.can_create_permission(permission); },
                     [&](const authz::HolderIndex& index, std::span<const std::uint32_t> holders) {
                       return index.any_subsuming(*granting->first, granting->second, holders);
                     });
}

}  // namespace morvik::core::validate
