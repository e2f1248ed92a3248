#pragma once

// A stable sort for values that arrive as a few ascending runs, as records
// read in a file's order do: the runs are found in one pass and neighbouring
// runs merged pairwise, so values already in order cost that one pass and k
// runs cost log k passes.

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace morvik::core {

template <std::random_access_iterator It, class Less>
void merge_sorted_runs(It first, It last, Less less) {
  std::vector<It> bounds{first};
  for (It at = first; at != last;) {
    at = std::is_sorted_until(at, last, less);
    bounds.push_back(at);
  }
  while (bounds.size() > 2) {
    std::vector<It> merged{first};
    std::size_t run = 0;
    for (; run + 2 < bounds.size(); run += 2) {
      // Stable: of equal values, those of the earlier run stay first.
      std::inplace_merge(bounds[run], bounds[run + 1], bounds[run + 2], less);
      merged.push_back(bounds[run + 2]);
    }
    // An odd run out waits for the next round.
    if (run + 1 < bounds.size()) merged.push_back(bounds.back());
    bounds = std::move(merged);
  }
}

}  // namespace morvik::core
