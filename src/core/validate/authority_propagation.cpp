#include "core/validate/authority_propagation.hpp"

#include <algorithm>
#include <functional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "core/overloaded.hpp"

namespace morvik::core::validate {
namespace {

// The positions of a list's items, ordered by the items: what the list
// holds is found without a second copy of it. Refers to the list, so the
// index stays where it was made.
template <class T>
class ListIndex {
 public:
  explicit ListIndex(const std::vector<SharedBody<T>>& list) : positions_(ByItem{&list}) {
    for (std::size_t at = 0; at < list.size(); ++at) positions_.insert(positions_.end(), at);
  }
  ListIndex(const ListIndex&) = delete;
  ListIndex& operator=(const ListIndex&) = delete;

  bool contains(const T& item) const { return positions_.contains(item); }
  // Notes the list's last item, just appended.
  void appended(std::size_t at) { positions_.insert(at); }

 private:
  struct ByItem {
    using is_transparent = void;
    const std::vector<SharedBody<T>>* list;
    bool operator()(std::size_t a, std::size_t b) const { return *(*list)[a] < *(*list)[b]; }
    bool operator()(std::size_t a, const T& b) const { return *(*list)[a] < b; }
    bool operator()(const T& a, std::size_t b) const { return a < *(*list)[b]; }
  };
  std::set<std::size_t, ByItem> positions_;
};

// A principal's authority under construction, with an index of its lists;
// made in place and never moved, since the indexes refer to the lists.
struct Entry {
  authz::AuthoritySet set;
  ListIndex<KeyspaceSelectorV1> read{set.read};
  ListIndex<KeyspaceSelectorV1> write{set.write};
  ListIndex<ManageKeyspaceGrantV1> manage{set.manage};

  explicit Entry(authz::AuthoritySet initial) : set(std::move(initial)) {}
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
};

template <class T>
bool append_new(std::vector<SharedBody<T>>& list, ListIndex<T>& index, const SharedBody<T>& item) {
  if (index.contains(*item)) return false;
  list.push_back(item);
  index.appended(list.size() - 1);
  return true;
}

void add_permission(Entry& entry, const SharedBody<GrantPermissionV1>& permission) {
  if (const auto* read = std::get_if<grant_permission::Read>(&*permission)) {
    append_new(entry.set.read, entry.read, authz::SharedKeyspace(permission, read->value));
  } else if (const auto* write = std::get_if<grant_permission::Write>(&*permission)) {
    append_new(entry.set.write, entry.write, authz::SharedKeyspace(permission, write->value));
  } else if (const auto* manage = std::get_if<grant_permission::Manage>(&*permission)) {
    append_new(entry.set.manage, entry.manage, authz::SharedManage(permission, *manage));
  } else {
    entry.set.admin = true;
  }
}

// A hash of a keyspace's or manage grant's whole structure, which tells
// most unequal ones apart without comparing them: grants that repeat a long
// `In` list differ only at its end.
class StructureHash {
 public:
  std::size_t of(const KeyspaceSelectorV1& keyspace) {
    mix(keyspace.tuple.index());
    std::visit(Overloaded{
                   [](const tuple_matcher::Any&) {},
                   [&](const auto& segments) { texts(segments.value); },
               },
               keyspace.tuple);
    for (const auto& label : *keyspace.labels) {
      text(label.key);
      mix(label.matcher.index());
      if (const auto* equals = std::get_if<label_matcher::Equals>(&label.matcher)) text(equals->value);
      if (const auto* in = std::get_if<label_matcher::In>(&label.matcher)) texts(*in->value);
    }
    mix(keyspace.labels->size());
    return hash_;
  }
  std::size_t of(const ManageKeyspaceGrantV1& grant) {
    for (const auto& grantable : *grant.grantable) mix(grantable.index());
    mix(grant.grantable->size());
    return of(grant.keyspace);
  }

 private:
  void mix(std::size_t value) { hash_ = (hash_ ^ value) * 0x100'0000'01B3 + 0x9E37'79B9; }
  void text(const cord::CompactText& text) { mix(std::hash<std::string_view>{}(text)); }
  void texts(const std::vector<cord::CompactText>& list) {
    for (const auto& t : list) text(t);
    mix(list.size());
  }

  std::size_t hash_ = 0;
};

// Appends to `list` each of `items` that no element before it equals, in
// `list` or earlier among `items`. The positions ordered by the items'
// hashes, then within each run of one hash by value, the earlier first among
// equals, find the first of each value: a principal holding many grants is
// indexed without a tree node for each, and two items are compared whole
// only when their hashes are equal.
template <class T>
void append_distinct(std::vector<SharedBody<T>>& list, const std::vector<SharedBody<T>>& items) {
  // A few are compared with one another.
  if (list.size() + items.size() <= 16) {
    list.reserve(list.size() + items.size());
    for (const auto& item : items) authz::push_unique(list, item);
    return;
  }
  std::vector<const T*> all;
  all.reserve(list.size() + items.size());
  for (const auto& held : list) all.push_back(&*held);
  for (const auto& item : items) all.push_back(&*item);
  std::vector<std::pair<std::size_t, std::uint32_t>> order(all.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = {StructureHash().of(*all[i]), i};
  std::sort(order.begin(), order.end());
  for (auto run = order.begin(); run != order.end();) {
    const auto end = std::find_if(run, order.end(), [&](const auto& at) { return at.first != run->first; });
    if (end - run > 1) {
      std::stable_sort(run, end, [&](const auto& a, const auto& b) { return *all[a.second] < *all[b.second]; });
    }
    run = end;
  }
  std::vector<bool> first(all.size(), false);
  std::size_t added = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto [hash, at] = order[i];
    first[at] = i == 0 || order[i - 1].first != hash || *all[order[i - 1].second] != *all[at];
    added += first[at] && at >= list.size();
  }
  // Held for as long as the state is: no room left over from growing.
  const std::size_t held = list.size();
  list.reserve(held + added);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (first[held + i]) list.push_back(items[i]);
  }
}

// How much of its group's lists a membership has already merged: the lists
// only grow at their ends, so what lies before stands in the member already.
struct Merged {
  std::size_t read = 0;
  std::size_t write = 0;
  std::size_t manage = 0;
};

class Propagation {
 public:
  explicit Propagation(AuthorityMap entries) {
    for (auto& [principal, set] : entries) entries_.emplace(principal, std::move(set));
  }

  void apply(const PrincipalRefV1& grantee, const SharedBody<GrantPermissionV1>& permission) {
    add_permission(entry_of(grantee), permission);
  }

  void pass_down(const std::vector<GroupMemberIdInputV1>& memberships) {
    std::map<GroupId, std::vector<std::size_t>> memberships_of;
    for (std::size_t i = 0; i < memberships.size(); ++i) memberships_of[memberships[i].group_id].push_back(i);
    std::vector<Merged> merged(memberships.size());
    // The memberships still to visit in this pass and in the next one; the
    // first pass visits them all.
    std::set<std::size_t> now;
    std::set<std::size_t> next;
    for (std::size_t i = 0; i < memberships.size(); ++i) now.insert(now.end(), i);
    while (!now.empty()) {
      const std::size_t i = *now.begin();
      now.erase(now.begin());
      const auto& membership = memberships[i];
      const auto* group = std::get_if<principal_ref::Group>(&membership.member);
      if (merge(membership, merged[i]) && group) {
        // The member group's own memberships see the gain later in this
        // pass, or in the next pass when they come before it.
        if (auto revisit = memberships_of.find(*group); revisit != memberships_of.end()) {
          for (std::size_t j : revisit->second) (j > i ? now : next).insert(j);
        }
      }
      if (now.empty()) now.swap(next);
    }
  }

  AuthorityMap take() {
    AuthorityMap authorities;
    for (auto& [principal, entry] : entries_) {
      authorities.emplace_hint(authorities.end(), principal, std::move(entry.set));
    }
    return authorities;
  }

 private:
  Entry& entry_of(const PrincipalRefV1& principal) {
    return entries_.try_emplace(principal, authz::AuthoritySet{}).first->second;
  }

  // Brings the member up to what its group holds; answers whether the member
  // gained anything. A group without an entry passes nothing and makes none.
  bool merge(const GroupMemberIdInputV1& membership, Merged& done) {
    auto found = entries_.find(PrincipalRefV1(principal_ref::Group{membership.group_id}));
    if (found == entries_.end()) return false;
    const Entry& group = found->second;
    auto [slot, created] = entries_.try_emplace(membership.member, authz::AuthoritySet{});
    Entry& member = slot->second;
    // A group that is its own member already holds all it has.
    if (&member == &group) return false;
    bool changed = created;
    for (; done.read < group.set.read.size(); ++done.read) {
      changed |= append_new(member.set.read, member.read, group.set.read[done.read]);
    }
    for (; done.write < group.set.write.size(); ++done.write) {
      changed |= append_new(member.set.write, member.write, group.set.write[done.write]);
    }
    for (; done.manage < group.set.manage.size(); ++done.manage) {
      changed |= append_new(member.set.manage, member.manage, group.set.manage[done.manage]);
    }
    if (group.set.admin && !member.set.admin) {
      member.set.admin = true;
      changed = true;
    }
    return changed;
  }

  std::map<PrincipalRefV1, Entry> entries_;
};

}  // namespace

AuthorityMap own_authority(const UserId& root_user_id, const SortedMap<GrantId, SharedBody<GrantRecordV1>>& grants) {
  Propagation propagation(root_authorities(root_user_id));
  for (const auto& [id, grant] : grants) {
    propagation.apply(grant->grantee, SharedBody<GrantPermissionV1>(grant, *grant->permission));
  }
  return propagation.take();
}

authz::AuthoritySet own_authority_of(authz::AuthoritySet initial,
                                     const std::vector<SharedBody<GrantPermissionV1>>& permissions) {
  std::vector<authz::SharedKeyspace> read;
  std::vector<authz::SharedKeyspace> write;
  std::vector<authz::SharedManage> manage;
  for (const auto& permission : permissions) {
    if (const auto* r = std::get_if<grant_permission::Read>(&*permission)) {
      read.emplace_back(permission, r->value);
    } else if (const auto* w = std::get_if<grant_permission::Write>(&*permission)) {
      write.emplace_back(permission, w->value);
    } else if (const auto* m = std::get_if<grant_permission::Manage>(&*permission)) {
      manage.emplace_back(permission, *m);
    } else {
      initial.admin = true;
    }
  }
  append_distinct(initial.read, read);
  append_distinct(initial.write, write);
  append_distinct(initial.manage, manage);
  return initial;
}

AuthorityMap pass_down(AuthorityMap own, const std::vector<GroupMemberIdInputV1>& memberships) {
  Propagation propagation(std::move(own));
  propagation.pass_down(memberships);
  return propagation.take();
}

std::vector<GroupMemberIdInputV1> live_memberships(
    const SortedMap<GroupMemberId, SharedBody<GroupMemberRecordV1>>& members) {
  std::vector<GroupMemberIdInputV1> memberships;
  memberships.reserve(members.size());
  for (const auto& [id, membership] : members) memberships.push_back({membership->group_id, membership->member});
  return memberships;
}

AuthorityMap propagate_authority(const UserId& root_user_id, const SelectedAuthorizedRecords& selection) {
  return pass_down(own_authority(root_user_id, selection.grants), live_memberships(selection.members));
}

}  // namespace morvik::core::validate
