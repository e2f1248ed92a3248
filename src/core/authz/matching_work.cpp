/*
 * Keeps a per-thread stack of standing counts: each constructor makes itself innermost, each
 * destructor restores the outer one, so counts must end in reverse order.
 */
#include "core/authz/matching_work.hpp"

namespace morvik::core::authz {
namespace {

thread_local MatchingWork* innermost = nullptr;

}  // namespace

MatchingWork::MatchingWork(std::uint64_t limit) : limit_(limit), outer_(innermost) { innermost = this; }

MatchingWork::~MatchingWork() { innermost = outer_; }

bool MatchingWork::charge(std::uint64_t units) {
  MatchingWork* work = innermost;
  // With no count standing, nothing is recorded and every charge answers yes.
  if (work == nullptr) return true;
  work->spent_ += units;
  return work->spent_ <= work->limit_;
}

}  // namespace morvik::core::authz
