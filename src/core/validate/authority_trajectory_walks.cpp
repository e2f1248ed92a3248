// Walks up the memberships: the groups a principal reaches in a round, and
// the rounds in which what it reaches may change. A principal's authority
// is what it and the groups it reaches hold, so every question about it
// starts from its walk.

#include <algorithm>
#include <iterator>

#include "core/validate/authority_trajectory.hpp"
#include "core/validate/authority_trajectory_step.hpp"

namespace morvik::core::validate {

template <class Groups>
void AuthorityTrajectory::walk_up(Index start, std::vector<Index>& reached, Groups groups) {
  reached.assign(1, start);
  if (memberships_of_[start].empty()) return;
  if (++mark_ == 0) {
    std::fill(met_mark_.begin(), met_mark_.end(), 0);
    mark_ = 1;
  }
  met_mark_[start] = mark_;
  auto add = [&](Index group) {
    if (group != kNone && met_mark_[group] != mark_) {
      met_mark_[group] = mark_;
      reached.push_back(group);
    }
  };
  // Every membership key naming a principal met costs its look, live or
  // not: memberships that never stand would otherwise be free to pile up.
  // Each group reached came through one of them.
  ++work_;
  for (std::size_t next = 0; next < reached.size(); ++next) {
    const auto& keys = memberships_of_[reached[next]];
    work_ += keys.size();
    for (Index key : keys) groups(key, add);
  }
}

void AuthorityTrajectory::Walks::clear() {
  slots.clear();
  lists.clear();
  elements = 0;
}

AuthorityTrajectory::Reached AuthorityTrajectory::reach(Index start, int round, Step* step) {
  if (memberships_of_[start].empty()) {
    const std::span<const Index> itself{&identity_[start], 1};
    return {itself, admin_permission_[start] != kNone ? itself : std::span<const Index>{}};
  }
  if (step && !step->moves_memberships()) step = nullptr;
  Walks& walks = step ? step->walks() : kept_walks_;
  const auto [at, added] = walks.slots.try_emplace((std::uint64_t{start} << 8) | static_cast<std::uint8_t>(round),
                                                   static_cast<std::uint32_t>(walks.lists.size()));
  if (added) {
    std::vector<Index> reached;
    walk_up(start, reached, [&](Index key, auto add) { add(member_of(outcome(key, round, step))); });
    // A question reads of each principal reached only what it may hold of
    // its own: groups holding nothing are left out, so that asking costs
    // the holders reached, not the groups.
    std::erase_if(reached, [&](Index at) { return !may_hold(at); });
    // In number order, which is key order: a question stops at the first
    // holder that answers it, so this order is part of the work counted.
    std::sort(reached.begin(), reached.end());
    Walk walk{std::move(reached), {}};
    std::copy_if(walk.holders.begin(), walk.holders.end(), std::back_inserter(walk.appointed),
                 [&](Index at) { return admin_permission_[at] != kNone; });
    walks.elements += walk.holders.size() + walk.appointed.size();
    walks.lists.push_back(std::move(walk));
  }
  const Walk& walk = walks.lists[at->second];
  return {walk.holders, walk.appointed};
}

void AuthorityTrajectory::reach_named(Index start, std::vector<Index>& reached) {
  // Whichever record of the key stands, the group it names.
  walk_up(start, reached, [&](Index key, auto add) {
    const auto records = inputs_.keys[key].records;
    work_ += records.size();
    for (const auto* record : records) add(named(*record)[0]);
  });
}

void AuthorityTrajectory::refresh_upper(Index start) {
  if (upper_[start].generation == tallies_generation_) return;
  reach_named(start, walk_);
  std::uint64_t upper = 0;
  std::uint64_t memberships = 0;
  for (Index at : walk_) {
    if (at == start) continue;
    upper |= count_changes_[at].mask() | membership_changes_[at].mask();
    memberships |= membership_changes_[at].mask();
  }
  upper_[start] = {upper, memberships, tallies_generation_};
}

std::uint64_t AuthorityTrajectory::input_rounds(Index start) {
  const std::uint64_t own = count_changes_[start].mask() | membership_changes_[start].mask();
  if (memberships_of_[start].empty()) return own;
  refresh_upper(start);
  return own | upper_[start].inputs;
}

std::uint64_t AuthorityTrajectory::membership_rounds(Index start) {
  const std::uint64_t own = membership_changes_[start].mask();
  if (memberships_of_[start].empty()) return own;
  refresh_upper(start);
  return own | upper_[start].memberships;
}

}  // namespace morvik::core::validate
