#include "core/validate/authority_graph.hpp"

#include <algorithm>
#include <span>
#include <utility>
#include <unordered_set>

#include "core/authz/authority_kinds.hpp"
#include "core/authz/matching_work.hpp"
#include "core/validate/authority_propagation.hpp"

namespace morvik::core::validate {
namespace {

bool holds_lists(const SharedAuthority& own) { return own && own->holds_lists(); }

// Through at most this many holders, a user's question asks each holder's
// own index; through more, the index of every principal's lists.
constexpr std::size_t kFewHolders = 4;

// How many keyspaces a principal's own lists add to the holder index.
std::uint64_t keyspaces_of(const SharedAuthority& own) {
  if (!own) return 0;
  const auto& set = own->set();
  return set.read.size() + set.write.size() + set.manage.size();
}

}  // namespace

IndexedAuthorityMap index_authorities(AuthorityMap authorities) {
  IndexedAuthorityMap indexed;
  for (auto& [principal, set] : authorities) {
    indexed.emplace_hint(indexed.end(), principal, std::make_shared<const authz::IndexedAuthority>(std::move(set)));
  }
  return indexed;
}

bool AuthorityGraph::Node::operator==(const Node& other) const {
  const bool same_own = own == other.own || (own && other.own && own->set() == other.own->set());
  return same_own && admin == other.admin && groups == other.groups && sources == other.sources;
}

bool AuthorityGraph::operator==(const AuthorityGraph& other) const {
  return principals_ == other.principals_ && nodes_ == other.nodes_ && memberships_ == other.memberships_;
}

AuthorityGraph::AuthorityGraph(AuthorityMap own, std::vector<GroupMemberIdInputV1> memberships)
    : AuthorityGraph(index_authorities(std::move(own)), std::move(memberships)) {}

AuthorityGraph::AuthorityGraph(IndexedAuthorityMap own, std::vector<GroupMemberIdInputV1> memberships) {
  for (const auto& [principal, set] : own) principals_.push_back(principal);
  for (const auto& membership : memberships) {
    principals_.push_back(principal_ref::Group{membership.group_id});
    principals_.push_back(membership.member);
  }
  std::sort(principals_.begin(), principals_.end());
  principals_.erase(std::unique(principals_.begin(), principals_.end()), principals_.end());
  nodes_.resize(principals_.size());
  for (auto& [principal, set] : own) nodes_[*find(principal)].own = std::move(set);

  const std::size_t count = nodes_.size();
  std::vector<std::vector<Index>> members(count);
  memberships_.reserve(memberships.size());
  for (const auto& membership : memberships) {
    const Index group = *find(principal_ref::Group{membership.group_id});
    const Index member = *find(membership.member);
    memberships_.emplace_back(group, member);
    nodes_[member].groups.push_back(group);
    members[group].push_back(member);
  }
  first_member_.reserve(count + 1);
  members_.reserve(memberships_.size());
  for (const auto& of : members) {
    first_member_.push_back(static_cast<Index>(members_.size()));
    members_.insert(members_.end(), of.begin(), of.end());
  }
  first_member_.push_back(static_cast<Index>(members_.size()));
  link();
}

std::span<const AuthorityGraph::Index> AuthorityGraph::members_of(Index group) const {
  return std::span<const Index>(members_.data() + first_member_[group], members_.data() + first_member_[group + 1]);
}

void AuthorityGraph::link() {
  const std::size_t count = nodes_.size();
  for (auto& node : nodes_) {
    node.admin = false;
    node.sources.clear();
  }
  // Admin passes down to every member, however deep.
  std::vector<Index> work;
  for (Index i = 0; i < count; ++i) {
    if (nodes_[i].own && nodes_[i].own->set().admin) {
      nodes_[i].admin = true;
      work.push_back(i);
    }
  }
  while (!work.empty()) {
    const Index group = work.back();
    work.pop_back();
    for (Index member : members_of(group)) {
      if (!nodes_[member].admin) {
        nodes_[member].admin = true;
        work.push_back(member);
      }
    }
  }

  // Which principals reach some list at all, themselves included.
  std::vector<bool> reaches(count, false);
  for (Index i = 0; i < count; ++i) {
    if (holds_lists(nodes_[i].own)) {
      reaches[i] = true;
      work.push_back(i);
    }
  }
  while (!work.empty()) {
    const Index group = work.back();
    work.pop_back();
    for (Index member : members_of(group)) {
      if (!reaches[member]) {
        reaches[member] = true;
        work.push_back(member);
      }
    }
  }

  // A principal holding no list itself and reaching lists through one group
  // only stands for that group's nearest source: walks skip it.
  std::vector<std::vector<Index>> reaching(count);
  for (Index i = 0; i < count; ++i) {
    for (Index group : nodes_[i].groups) {
      if (reaches[group] && std::find(reaching[i].begin(), reaching[i].end(), group) == reaching[i].end()) {
        reaching[i].push_back(group);
      }
    }
  }
  constexpr Index kUnknown = ~Index{0};
  std::vector<Index> stand_in(count, kUnknown);
  auto own_source = [&](Index i) { return holds_lists(nodes_[i].own) || reaching[i].size() != 1; };
  std::vector<Index> path;
  for (Index i = 0; i < count; ++i) {
    if (!reaches[i] || stand_in[i] != kUnknown) continue;
    Index at = i;
    path.clear();
    // Such a chain ends at a principal holding lists or reaching several:
    // one reaching lists through one group only cannot close a cycle.
    while (stand_in[at] == kUnknown && !own_source(at) && path.size() <= count) {
      path.push_back(at);
      at = reaching[at].front();
    }
    const Index found = stand_in[at] != kUnknown ? stand_in[at] : at;
    stand_in[at] = found;
    for (Index skipped : path) stand_in[skipped] = found;
  }
  for (Index i = 0; i < count; ++i) {
    auto& sources = nodes_[i].sources;
    for (Index group : reaching[i]) {
      const Index source = stand_in[group];
      if (std::find(sources.begin(), sources.end(), source) == sources.end()) sources.push_back(source);
    }
  }
}

bool AuthorityGraph::replace_own(const PrincipalRefV1& principal, SharedAuthority own) {
  const auto at = find(principal);
  if (!at) return false;
  Node& node = nodes_[*at];
  auto admin = [](const SharedAuthority& set) { return set && set->set().admin; };
  const SharedAuthority old = std::exchange(node.own, std::move(own));
  if (admin(old) != admin(node.own) || holds_lists(old) != holds_lists(node.own)) {
    link();
    derived_ = std::make_shared<Derived>();
    return true;
  }
  if (derived_.use_count() > 1) {
    derived_ = std::make_shared<Derived>();
    return false;
  }
  // The walks stop where they did: what each node reaches stays, and only
  // what indexes the lists themselves goes.
  Derived& derived = *derived_;
  derived.holders = std::make_unique<Holders>();
  derived.asked = 0;
  derived.made = false;
  if (derived.keyspaces && !node.admin) *derived.keyspaces += keyspaces_of(node.own) - keyspaces_of(old);
  return false;
}

std::optional<AuthorityGraph::Index> AuthorityGraph::find(const PrincipalRefV1& principal) const {
  auto it = std::lower_bound(principals_.begin(), principals_.end(), principal);
  if (it == principals_.end() || *it != principal) return std::nullopt;
  return static_cast<Index>(it - principals_.begin());
}

AuthorityView AuthorityGraph::of(const UserId& user_id) const {
  return AuthorityView(this, find(principal_ref::User{user_id}));
}

std::vector<AuthorityGraph::Index> AuthorityGraph::reached_from(Index start) const {
  std::vector<bool> met(nodes_.size(), false);
  std::vector<Index> reached{start};
  met[start] = true;
  for (std::size_t next = 0; next < reached.size(); ++next) {
    for (Index group : nodes_[reached[next]].groups) {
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
    if (nodes_[i].own) own.emplace(principals_[i], nodes_[i].own->set());
  }
  std::vector<GroupMemberIdInputV1> memberships;
  for (const auto& [group, member] : memberships_) {
    if (inside[member]) {
      memberships.push_back({std::get<principal_ref::Group>(principals_[group]), principals_[member]});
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
  std::vector<Index> work(nodes_[node].sources.begin(), nodes_[node].sources.end());
  std::uint64_t steps = 0;
  while (!work.empty()) {
    const Index at = work.back();
    work.pop_back();
    if (!met.insert(at).second) continue;
    ++steps;
    if (holds_lists(nodes_[at].own)) found.made.push_back(at);
    work.insert(work.end(), nodes_[at].sources.begin(), nodes_[at].sources.end());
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
    for (const auto& node : nodes_) {
      if (!node.admin) *derived.keyspaces += keyspaces_of(node.own);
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
      if (holds_lists(nodes_[i].own) && !nodes_[i].admin) authorities.emplace_back(i, &nodes_[i].own->set());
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
      if (holds_lists(nodes_[i].own) && !nodes_[i].admin && nodes_[i].own->can_read(question)) work.push_back(i);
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
    const auto* user = std::get_if<principal_ref::User>(&principals_[i]);
    if (user && (reads[i] || nodes_[i].admin)) users.push_back(*user);
  }
  return users;  // principal order puts users first, by identifier
}

template <class Holds, class Among>
bool AuthorityView::any_reached(std::size_t question, Holds holds, Among among) const {
  if (!node_) return false;
  const auto& nodes = graph_->nodes_;
  auto held = [&](std::uint32_t i) { return nodes[i].own && holds(*nodes[i].own); };
  if (held(*node_)) return true;
  const auto& first = nodes[*node_].sources;
  if (first.empty()) return false;
  // The usual case: one group, which reaches nothing further.
  if (first.size() == 1 && nodes[first.front()].sources.empty()) return held(first.front());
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
         any_reached(1 + granting->first->labels.size(),
                     [&](const authz::IndexedAuthority& own) { return own.can_create_permission(permission); },
                     [&](const authz::HolderIndex& index, std::span<const std::uint32_t> holders) {
                       return index.any_subsuming(*granting->first, granting->second, holders);
                     });
}

}  // namespace morvik::core::validate
