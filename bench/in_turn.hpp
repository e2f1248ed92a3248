#pragma once

// A measure timed in turn with the ordinary vault's. A shared machine slows
// single runs by half again and more, and its speed drifts from one minute
// to the next: a factor over one measure of the ordinary vault taken
// minutes before moves with the drift, one over the best of runs taken in
// turn does not.

#include <algorithm>
#include <limits>

namespace morvik::bench {

struct InTurn {
  double best = std::numeric_limits<double>::infinity();
  double ordinary_best = std::numeric_limits<double>::infinity();
  double factor() const { return best / ordinary_best; }
};

// The best of `runs` of `measured()` and of `ordinary()`, each run of the
// one followed by one of the other.
template <class Measured, class Ordinary>
InTurn best_in_turn(int runs, Measured measured, Ordinary ordinary) {
  InTurn result;
  for (int run = 0; run < runs; ++run) {
    result.best = std::min(result.best, measured());
    result.ordinary_best = std::min(result.ordinary_best, ordinary());
  }
  return result;
}

}  // namespace morvik::bench
