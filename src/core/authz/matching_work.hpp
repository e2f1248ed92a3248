#pragma once

// The work one validation spends confirming keyspaces that its questions
// find but that turn out not to apply, and the limit on it.
//
// The indexes find a question's keyspaces by its path and by one label
// condition each keyspace names; whether a keyspace's other conditions hold
// (a second label, labels that must be absent) is found only by evaluating
// them. No index answers every such question within the size of the
// question and its matches: conjunctions of label conditions, and above all
// sets of absent labels, pose the set-containment question, for which no
// such index is known. So what is evaluated in vain is counted, each
// keyspace by its size, and a vault whose validation needs more than a limit
// that honest vaults stay far below is refused rather than followed.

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

// The limit for a vault of `records` records: 16 units a record, and 2^20
// for a small vault. A unit costs about what comparing a segment or a label,
// or passing over a keyspace ruled out, does; a keyspace confirmed in vain
// is charged one unit, plus one per segment and label matcher it has (and per
// value of the question's own `In` lists that confirming compared).
// The keyspace a question finds and accepts is not charged for confirming
// (the holders compared to accept it are), so honest vaults, whose grants
// seldom come close to a secret without covering it, spend less than a unit
// a record.
constexpr std::uint64_t matching_work_limit(std::size_t records) {
  return 16 * std::uint64_t{records} + (std::uint64_t{1} << 20);
}

}  // namespace morvik::core::authz
