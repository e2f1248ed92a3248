// A key's history gives back each outcome it was given, round by round:
// a tie's slot is held aside from its change, so what is kept through a
// truncation, a copy and later changes must still find its own slot.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/validate/selection_rules.hpp"

namespace morvik::testing {
namespace {

using core::merge::ConflictSlot;
using core::validate::KeyHistory;
using core::validate::KeyOutcome;
using Kind = KeyOutcome::Kind;

std::shared_ptr<const ConflictSlot> slot_at(std::uint64_t counter) {
  return std::make_shared<const ConflictSlot>(ConflictSlot{{}, counter});
}

// What a round should read: the kind, the winner and a tie's counter.
struct Expected {
  int round;
  Kind kind;
  const core::VerifiedRecord* winner;
  std::uint64_t tie_counter;
};

void expect_rounds(const KeyHistory& history, const std::vector<Expected>& expected) {
  for (const auto& [round, kind, winner, tie_counter] : expected) {
    SCOPED_TRACE(round);
    const KeyOutcome outcome = history.at(round);
    EXPECT_EQ(outcome.kind, kind);
    EXPECT_EQ(outcome.winner, winner);
    if (kind == Kind::Tie) {
      ASSERT_NE(outcome.slot, nullptr);
      EXPECT_EQ(outcome.slot->counter, tie_counter);
    } else {
      EXPECT_EQ(outcome.slot, nullptr);
    }
  }
}

TEST(KeyHistory, TiesKeepTheirSlotsThroughTruncationCopyAndLaterChanges) {
  const std::vector<core::VerifiedRecord> records(2);
  const auto* live = &records[0];
  const auto* deleted = &records[1];
  KeyHistory history;
  history.push_back(2, KeyOutcome{Kind::Tie, nullptr, slot_at(10)});
  history.push_back(3, KeyOutcome{Kind::Live, live, {}});
  history.push_back(5, KeyOutcome{Kind::Tie, nullptr, slot_at(20)});
  history.push_back(6, KeyOutcome{Kind::Deleted, deleted, {}});
  expect_rounds(history, {{1, Kind::Nothing, nullptr, 0},
                          {2, Kind::Tie, nullptr, 10},
                          {4, Kind::Live, live, 0},
                          {5, Kind::Tie, nullptr, 20},
                          {64, Kind::Deleted, deleted, 0}});
  EXPECT_EQ(history.next_change(3, 65), 5);
  EXPECT_EQ(history.next_change(6, 65), 65);

  // The tie of round 5 goes with its change; a new tie takes its place.
  history.resize(2);
  history.push_back(4, KeyOutcome{Kind::Tie, nullptr, slot_at(30)});
  const KeyHistory copy = history;
  history.resize(0);
  history.push_back(1, KeyOutcome{Kind::Tie, nullptr, slot_at(40)});

  ASSERT_EQ(copy.size(), 3u);
  expect_rounds(copy, {{2, Kind::Tie, nullptr, 10}, {3, Kind::Live, live, 0}, {64, Kind::Tie, nullptr, 30}});
  ASSERT_EQ(history.size(), 1u);
  expect_rounds(history, {{1, Kind::Tie, nullptr, 40}, {64, Kind::Tie, nullptr, 40}});
}

// Histories move as the rounds hand them to those who follow them: held
// in place (one change) or in a block (several), ties included, a move
// leaves the source empty and one assigned over drops what it held.
TEST(KeyHistory, MovesCarryTheirChangesAndLeaveTheSourceEmpty) {
  const std::vector<core::VerifiedRecord> records(1);
  const auto* live = &records[0];
  auto made = [&](std::size_t changes) {
    KeyHistory history;
    history.push_back(1, KeyOutcome{Kind::Tie, nullptr, slot_at(10)});
    if (changes > 1) history.push_back(2, KeyOutcome{Kind::Live, live, {}});
    return history;
  };
  for (std::size_t changes : {1, 2}) {
    SCOPED_TRACE(changes);
    KeyHistory source = made(changes);
    KeyHistory moved(std::move(source));
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(source.at(64).kind, Kind::Nothing);
    ASSERT_EQ(moved.size(), changes);
    EXPECT_EQ(moved.at(1).slot->counter, 10u);

    KeyHistory assigned = made(3 - changes);
    assigned = std::move(moved);
    EXPECT_TRUE(moved.empty());
    ASSERT_EQ(assigned.size(), changes);
    EXPECT_EQ(assigned.at(1).slot->counter, 10u);
    EXPECT_EQ(assigned.at(2).winner, changes > 1 ? live : nullptr);
  }
}

// A key switched on and off in every round: its changes outgrow their room
// several times, are cut back into room left larger than they need, grow
// again and are copied, and every round still reads its own.
TEST(KeyHistory, ChangesOfEveryRoundSurviveGrowthTruncationAndCopy) {
  const std::vector<core::VerifiedRecord> records(64);
  KeyHistory history;
  auto outcome_of = [&](int round) { return KeyOutcome{Kind::Live, &records[static_cast<std::size_t>(round)], {}}; };
  auto expect_each_round = [&](const KeyHistory& h, int last) {
    ASSERT_EQ(h.size(), static_cast<std::size_t>(last));
    for (int round = 1; round <= last; ++round) {
      SCOPED_TRACE(round);
      EXPECT_EQ(h.round(static_cast<std::size_t>(round - 1)), round);
      EXPECT_EQ(h.at(round).winner, &records[static_cast<std::size_t>(round)]);
      EXPECT_EQ(h.next_change(round, 65), round == last ? 65 : round + 1);
    }
  };
  for (int round = 1; round <= 40; ++round) history.push_back(round, outcome_of(round));
  expect_each_round(history, 40);
  history.resize(3);
  expect_each_round(history, 3);
  for (int round = 4; round <= 19; ++round) history.push_back(round, outcome_of(round));
  const KeyHistory copy = history;
  history.resize(1);
  history.push_back(2, outcome_of(2));
  expect_each_round(copy, 19);
  expect_each_round(history, 2);
}

}  // namespace
}  // namespace morvik::testing
