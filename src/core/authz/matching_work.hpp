#pragma once

// The work one validation spends on what its questions' lookups cannot
// tell, and the limit on it.
//
// The indexes find a question's keyspaces by its path and by the labels it
// holds on each set of keys that keyspaces require there, so a keyspace
// whose required labels all hold is found directly. What no lookup tells is
// found only by evaluating it: conditions that a label be absent, the values
// of `In` lists too many to combine, and which of many key sets at one path
// a secret holds; no index answers every such question within the size of
// the question and its matches (sets of absent labels pose the
// set-containment question, for which none is known). So that work is
// counted, in units the vault's keyspaces define rather than the index's
// layout, and a vault whose validation needs more than a limit that honest
// vaults stay far below is refused rather than followed.

#include <cstddef>
#include <cstdint>

namespace morvik::core::authz {

// Counts the matching work done on this thread while it stands; counts
// nest, the innermost taking the charges.
class MatchingWork {
 public:
  explicit MatchingWork(std::uint64_t limit);
  ~MatchingWork();
  MatchingWork(const MatchingWork&) = delete;
  MatchingWork& operator=(const MatchingWork&) = delete;

  std::uint64_t spent() const { return spent_; }
  // Past the limit: the questions since have answered no without looking,
  // and the validation's answers cannot be trusted.
  bool exceeded() const { return spent_ > limit_; }

  // Charges `units` to the innermost count standing on this thread, if any.
  // False once that count is past its limit: the question stops looking and
  // answers no.
  static bool charge(std::uint64_t units);

 private:
  std::uint64_t limit_;
  std::uint64_t spent_ = 0;
  MatchingWork* outer_;
};

// The part of the limit that grows with the vault: 16 units a record.
constexpr std::uint64_t matching_work_growing(std::size_t records) { return 16 * std::uint64_t{records}; }

// The limit for a vault of `records` records: 16 units a record, and 2^17
// for a small vault. Each record adds the same to it, which a write checked
// alone relies on; the fixed part is small enough beside the growing one
// from 10,000 records on that a vault just below the limit costs about as
// much per record there as at the largest (with 2^20 fixed, one of 10,000
// records could spend seven and a half times what grows). A unit costs about
// what comparing a segment or a label, or passing over a keyspace ruled out,
// does: a keyspace confirmed in vain is charged one unit, plus one per
// segment and label matcher it has (and per value of the question's own `In`
// lists that confirming compared); a key set at a question's paths, one unit
// and one per key looked up, beyond twice as many units as the question has
// segments and labels, and one; each holder compared for a user reaching
// many, one unit. The keyspace a question finds and accepts is not charged
// for confirming, so honest vaults, whose grants are found whole by the
// labels they require, spend well under a unit a record.
constexpr std::uint64_t matching_work_limit(std::size_t records) {
  return matching_work_growing(records) + (std::uint64_t{1} << 17);
}

}  // namespace morvik::core::authz
