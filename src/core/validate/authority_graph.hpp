#pragma once

// Every principal's authority, each part held once: what a principal's own
// grants give it, and the groups it is a member of, whose authority it
// shares instead of holding a copy. Memory grows with the principals, grants
// and memberships, not with their product.
//
// Each principal's own lists are indexed once, and every member that
// reaches them asks that index. A user reaching lists through one group
// asks that group's; through a few, each of theirs; through many, one index
// over every principal's lists, whose answers count only keyspaces held by
// principals the user reaches. That index is made for a graph once its
// questions have asked holders' indexes one by one, each weighed by the
// path and labels it looked up, as often as it would hold keyspaces: until
// then asking each costs less than making it, so a graph
// made for one authority round and asked once is not made to index them
// all. What a user reaches is kept, per user, as the holders' positions; a
// graph keeps at most a few times its principals and memberships of those,
// and walks the groups again at each question beyond that, charging the
// walk to the thread's matching work (core/authz/matching_work.hpp).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/authz/authority_set.hpp"
#include "core/authz/holder_index.hpp"
#include "core/authz/indexed_authority.hpp"
#include "core/flat_lists.hpp"
#include "core/ids.hpp"
#include "core/short_list.hpp"

namespace morvik::core::validate {

// Users before groups, then identifier bytes. A bare UserId finds its user's
// entry without building a principal, which every signer lookup would do.
struct PrincipalOrder {
  using is_transparent = void;
  bool operator()(const PrincipalRefV1& a, const PrincipalRefV1& b) const { return a < b; }
  bool operator()(const PrincipalRefV1& a, const UserId& b) const {
    const auto* user = std::get_if<principal_ref::User>(&a);
    return user && *user < b;
  }
  bool operator()(const UserId& a, const PrincipalRefV1& b) const {
    const auto* user = std::get_if<principal_ref::User>(&b);
    return !user || a < *user;
  }
};

// Each principal's authority written out in full.
using AuthorityMap = std::map<PrincipalRefV1, authz::AuthoritySet, PrincipalOrder>;
// The same, indexed, each entry shareable between graphs.
using SharedAuthority = std::shared_ptr<const authz::IndexedAuthority>;
using IndexedAuthorityMap = std::map<PrincipalRefV1, SharedAuthority, PrincipalOrder>;

IndexedAuthorityMap index_authorities(AuthorityMap authorities);

class AuthorityGraph;

// What one user may do, answered as its whole AuthoritySet would answer.
class AuthorityView {
 public:
  bool admin() const;
  bool can_read(const SecretSelectorV1& secret) const;
  bool can_write(const SecretSelectorV1& secret) const;
  bool can_create_permission(const GrantPermissionV1& permission) const;

 private:
  friend class AuthorityGraph;
  AuthorityView(const AuthorityGraph* graph, std::optional<std::uint32_t> node) : graph_(graph), node_(node) {}

  // Whether `holds` answers yes for what the user holds of its own or
  // through its groups; `among` asks the same of the index of every
  // principal's lists, for the holders given. `question` is what asking one
  // holder's index costs: its path and labels, each looked up.
  template <class Holds, class Among>
  bool any_reached(std::size_t question, Holds holds, Among among) const;

  const AuthorityGraph* graph_;
  std::optional<std::uint32_t> node_;
};

class AuthorityGraph {
 public:
  AuthorityGraph() = default;
  // `own`: what each principal holds of its own (an entry made for a grantee
  // even when its grants add nothing); `memberships`: the live memberships,
  // in identifier order.
  AuthorityGraph(AuthorityMap own, std::vector<GroupMemberIdInputV1> memberships = {});
  // The same from entries indexed already, which the graph shares.
  AuthorityGraph(IndexedAuthorityMap own, std::vector<GroupMemberIdInputV1> memberships = {});

  AuthorityView of(const UserId& user_id) const;
  // The users who may read `secret`, ascending: those below a principal
  // holding a keyspace that matches it, and the administrators; not every
  // user asked in turn.
  std::vector<UserId> readers(const SecretSelectorV1& secret) const;
  // The principal's whole authority, its lists in the order the groups'
  // repeated passes over the memberships append them; the empty set for a
  // principal that holds none. Costs what the principal reaches.
  authz::AuthoritySet materialize(const PrincipalRefV1& principal) const;

  // Gives each principal named its new own authority (none: it holds
  // none), as a graph made with them would; a principal the graph does not
  // hold is left out, no member reaching it. What the walks derived stays
  // unless a principal becomes or stops being an administrator, or a holder
  // of lists: then it is derived again below those principals only, as far
  // as it changes. Answers the work that took: one a principal, and one for
  // each principal and membership a walk looked at.
  std::uint64_t replace_own(std::span<const std::pair<PrincipalRefV1, SharedAuthority>> changes);
  // Gives every principal the own authority `own` holds, none to those it
  // leaves out, as a graph made with `own` and the same memberships would:
  // a principal `own` adds gains a node, one that neither `own` nor a
  // membership names loses its own. The walks are derived again below the
  // principals whose status changed only, so a graph of the groups alone
  // takes the users' entries for the cost of those entries and one pass
  // over its nodes.
  void take_own(IndexedAuthorityMap own);

  // Equal principals, authority and memberships; the indexes are not
  // compared.
  bool operator==(const AuthorityGraph& other) const;

 private:
  friend class AuthorityView;
  using Index = std::uint32_t;
  static constexpr Index kNone = ~Index{0};

  struct Node {
    // The nearest groups it reaches that hold something of their own or
    // reach several such, ascending: all a question has to look at; each
    // with through how many of its memberships it reaches it. The fields
    // after it take its spare room: a vault holds a node per principal.
    struct Source {
      Index node;
      Index uses;
      bool operator==(const Source&) const = default;
    };
    [[no_unique_address]] ShortList<Source> sources;
    // Where `owns_` keeps what it holds of its own; none for a principal
    // that never held an entry, as most members of groups do not.
    Index own = kNone;
    // What a walk through it meets: itself when it holds lists or reaches
    // them through several groups, else what its one reaching group stands
    // for; none when it reaches no list.
    Index stand_in = kNone;
    // Admin itself or through a group.
    bool admin = false;
    // Whether it holds lists itself or through a group, however deep.
    bool reaches = false;
  };
  static_assert(sizeof(Node) <= 24);

  // Every principal's own lists but an administrator's, whose members are
  // administrators themselves; holders are node positions.
  struct Holders {
    std::once_flag indexed;
    authz::HolderIndex index;
  };
  // What the graph derives at its first questions: shared by copies of the
  // graph, and left to them by one whose authority changes.
  struct Derived {
    std::unique_ptr<Holders> holders = std::make_unique<Holders>();
    std::mutex mutex;
    // The holders of lists each node reaches through its groups, ascending,
    // and how many are kept in all.
    std::map<Index, std::vector<Index>> reached;
    std::size_t kept = 0;
    // Holders' indexes asked one by one for users reaching many; past the
    // keyspaces `holders` would hold (counted at the first such question),
    // it is made.
    std::uint64_t asked = 0;
    std::optional<std::uint64_t> keyspaces;
    bool made = false;
  };
  // What a node reaches, kept by the graph or made for one question.
  struct Reached {
    const std::vector<Index>* kept = nullptr;
    std::vector<Index> made;
    const std::vector<Index>& holders() const { return kept ? *kept : made; }
  };

  // What a node holds of its own; none for a principal without an entry.
  const authz::IndexedAuthority* own_of(Index node) const {
    const Index at = nodes_[node].own;
    return at == kNone ? nullptr : owns_[at].get();
  }
  // Gives a node what it holds of its own, answering what it held.
  SharedAuthority give_own(Index node, SharedAuthority own);
  // A node's principal, from its word and identifier.
  PrincipalRefV1 principal_of(Index node) const;
  // Whether a node and the same one of `other` hold, reach and stand for
  // the same.
  bool same_node(Index node, const AuthorityGraph& other) const;
  std::optional<Index> find(const PrincipalRefV1& principal) const;
  // Principals with their order words, as the graph sorts them.
  using Named = std::vector<std::pair<std::uint64_t, PrincipalRefV1>>;
  // Makes room for `added`, sorted, each in its place in principal order,
  // and drops the nodes `kept` does not keep, which no membership names.
  // Answers where each node that was went, kNone for one dropped.
  std::vector<Index> renumber(Named added, const std::vector<bool>& kept);
  // The same for a principal, or a user's identifier, whose order word
  // (authority_graph.cpp) is `word`.
  template <class Principal>
  std::optional<Index> find(std::uint64_t word, const Principal& principal) const;
  std::span<const Index> members_of(Index group) const;
  std::span<const Index> groups_of(Index member) const;
  // Each node's members and groups, from the memberships.
  void list_memberships();
  // Who is an administrator, who reaches lists, and the sources of every
  // node those decide, below the nodes whose own authority changed whether
  // they administer (`administering`) or hold lists (`listing`); every node
  // given, from nothing, makes the whole graph's. Answers the work done.
  std::uint64_t link(std::span<const Index> administering, std::span<const Index> listing);
  // Its steps once the flags are closed: the nodes whose stand-in or
  // sources may change below those whose lists (`listing`) or reach
  // (`moved`) changed; their stand-ins derived again, answering each one's
  // stand-in before; and their members' sources moved from those to the
  // new ones. Each adds to, or answers, the work it did.
  std::vector<Index> affected_by(std::span<const Index> listing, std::span<const Index> moved, std::uint64_t& work);
  std::vector<Index> derive_stand_ins(std::span<const Index> below, std::uint64_t& work);
  std::uint64_t move_sources(std::span<const Index> below, std::span<const Index> before);
  // Brings `flag` (admin, or reaching lists) up to date below `changed`: it
  // holds for a node whose own authority gives it (`own_flag`) or one of
  // whose groups holds it, however deep. Adds to `moved` the nodes whose
  // flag changed.
  template <class OwnFlag>
  std::uint64_t close_downward(std::span<const Index> changed, bool Node::*flag, OwnFlag own_flag,
                               std::vector<Index>* moved);
  // A node's first group that reaches lists, and whether it holds lists or
  // reaches them through another group too; none for one reaching none.
  // Adds to `work` the groups it looked at.
  struct Reaching {
    Index first = kNone;
    bool own_source = false;
  };
  Reaching reaching_of(Index node, std::uint64_t& work) const;
  // A membership of `member` that reaches lists through `source` added
  // (`by` 1) or gone (-1).
  struct SourceChange {
    Index member;
    Index source;
    int by;
    auto operator<=>(const SourceChange&) const = default;
  };
  // Applies the changes to one node's sources, in source order.
  static void change_sources(Node& node, std::span<const SourceChange> changes);
  // A fresh mark for a walk over the nodes: a node is marked by it when its
  // stamp in `met_` equals it.
  std::uint32_t next_mark();
  std::vector<Index> reached_from(Index start) const;
  // The holders of lists that `node` reaches through its groups, however
  // deep, itself not included.
  Reached reached(Index node) const;
  // Whether a question of size `question` through `holders` holders should
  // ask the index of every principal's lists rather than each holder's: once
  // the holders asked one by one, weighed by their questions' sizes, have
  // cost as much as making it.
  bool through_holder_index(std::size_t holders, std::size_t question) const;
  const authz::HolderIndex& holder_index() const;

  // Every principal holding an entry or named by a membership, in principal
  // order: its order word, which tells a user from a group, its identifier
  // and its node, each at the same position.
  std::vector<std::uint64_t> words_;
  std::vector<HashValue> ids_;
  std::vector<Node> nodes_;
  // What nodes hold of their own, each at its node's `own`.
  std::vector<SharedAuthority> owns_;
  // (group, member) of each live membership, in identifier order.
  std::vector<std::pair<Index, Index>> memberships_;
  // Each node's members, and the groups it is a member of, in membership
  // order: one table each rather than a list in every node.
  FlatLists<Index> members_;
  FlatLists<Index> groups_;
  // The marks of the walks that derive the sources: which nodes a walk
  // has met.
  std::vector<std::uint32_t> met_;
  std::uint32_t met_mark_ = 0;
  std::shared_ptr<Derived> derived_ = std::make_shared<Derived>();
};

}  // namespace morvik::core::validate
