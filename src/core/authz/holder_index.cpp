/*
 * Builds one index over many holders' authorities. Every (keyspace, kind, holder) triple is
 * collected, sorted, and folded into one entry for each distinct keyspace and kind, with an
 * ascending list of its holders. A search then runs once over the index, and each candidate entry
 * is tested against the caller's holders by intersecting two sorted lists.
 */
#include "core/authz/holder_index.hpp"

#include <algorithm>
#include <tuple>

#include "core/authz/authority_kinds.hpp"
#include "core/authz/matching_work.hpp"

namespace morvik::core::authz {

HolderIndex::HolderIndex(const std::vector<std::pair<Holder, const AuthoritySet*>>& authorities) {
  struct Held {
    const KeyspaceSelectorV1* keyspace;
    std::uint8_t kind;
    Holder holder;
  };
  std::vector<Held> held;
  for (const auto& [holder, set] : authorities) {
    // These are pointers into the sets' lists, which is why the authorities must outlive the index
    // and stay in place.
    for (const auto& keyspace : set->read) held.push_back({&*keyspace, authority_kind::kRead, holder});
    for (const auto& keyspace : set->write) held.push_back({&*keyspace, authority_kind::kWrite, holder});
    for (const auto& grant : set->manage) {
      held.push_back({&grant->keyspace, authority_kind::manage(*grant->grantable), holder});
    }
  }
  auto order = [](const Held& a, const Held& b) {
    // Sorting by keyspace value, then kind, then holder puts equal keyspaces of a kind next to
    // each other with their holders ascending; the fold below and the binary search in held_by_any
    // rely on this.
    return std::tie(*a.keyspace, a.kind, a.holder) < std::tie(*b.keyspace, b.kind, b.holder);
  };
  std::sort(held.begin(), held.end(), order);
  std::vector<KeyspaceIndex::Filed> distinct;
  for (const auto& [keyspace, kind, holder] : held) {
    // A new distinct entry starts whenever the kind or the keyspace value changes. Its position in
    // distinct matches the position of its holder list, and the callbacks below read holders_[at]
    // by that position.
    if (distinct.empty() || distinct.back().kind != kind || *distinct.back().keyspace != *keyspace) {
      distinct.push_back({keyspace, kind});
      holders_.add_list();
    }
    // One holder's manage grants may share a keyspace and differ in
    // classes only where their kinds differ too.
    if (holders_.back().empty() || holders_.back().back() != holder) holders_.add(holder);
  }
  index_ = KeyspaceIndex(std::move(distinct));
}

bool HolderIndex::held_by_any(std::uint32_t at, std::span<const Holder> among) const {
  const auto holders = holders_[at];
  // The shorter list is walked and the longer one binary-searched: 3 holders against 1,000 in
  // among costs 3 searches, and the charge is 3.
  const bool few = holders.size() <= among.size();
  // When the work charge is refused, the entry counts as not held.
  if (!MatchingWork::charge(std::min(holders.size(), among.size()))) return false;
  const auto looked_up = few ? among : holders;
  return std::ranges::any_of(few ? holders : among,
                             [&](Holder h) { return std::ranges::binary_search(looked_up, h); });
}

bool HolderIndex::any_matching(const SecretQuestion& secret, Kinds kinds, std::span<const Holder> among) const {
  return index_.any_matching(secret, kinds, [&](std::uint32_t at) { return held_by_any(at, among); });
}

bool HolderIndex::any_subsuming(const KeyspaceSelectorV1& inner, Kinds kinds, std::span<const Holder> among) const {
  return index_.any_subsuming(inner, kinds, [&](std::uint32_t at) { return held_by_any(at, among); });
}

std::vector<HolderIndex::Holder> HolderIndex::holders_matching(const SecretQuestion& secret, Kinds kinds) const {
  std::vector<Holder> found;
  // The callback answers false every time, so it never reports a match, and the holders of every
  // matching keyspace are gathered. Sort and unique then drop holders reached through more than
  // one keyspace.
  index_.any_matching(secret, kinds, [&](std::uint32_t at) {
    const auto holders = holders_[at];
    found.insert(found.end(), holders.begin(), holders.end());
    return false;
  });
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

}  // namespace morvik::core::authz
