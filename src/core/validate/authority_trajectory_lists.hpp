#pragma once

// The two kinds of list an authority trajectory keeps many of, each reused
// from step to step without freeing: chains of values that share one
// buffer, and slots by index that a new stamp forgets all at once.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace morvik::core::validate {

// Chains of values kept in one list, each in the order its values were
// appended. The chains of one step share the list, so that a step
// allocates per value, not per chain, and clearing it keeps its capacity.
// The list grows by blocks of a fixed size rather than by doubling one
// buffer: a long step appends a value for nearly every key in every round,
// and a doubled buffer held up to twice what it used, three times while it
// was copied.
template <class Value>
class Chains {
 public:
  static constexpr std::uint32_t kEnd = UINT32_MAX;

  // Where a chain starts and ends in the list.
  struct Ends {
    std::uint32_t first = kEnd;
    std::uint32_t last = kEnd;
    bool empty() const { return first == kEnd; }
  };

  void append(Ends& chain, Value value) {
    const auto link = size_++;
    if ((link >> kBlockBits) == blocks_.size()) blocks_.push_back(std::make_unique<Link[]>(kBlockSize));
    at(link) = {std::move(value), kEnd};
    if (chain.empty()) {
      chain.first = link;
    } else {
      at(chain.last).next = link;
    }
    chain.last = link;
  }
  Value& operator[](std::uint32_t link) { return at(link).value; }
  const Value& operator[](std::uint32_t link) const { return at(link).value; }
  // The link after `link` in its chain, kEnd after the last.
  std::uint32_t next(std::uint32_t link) const { return at(link).next; }
  void clear() { size_ = 0; }

 private:
  static constexpr std::uint32_t kBlockBits = 12;
  static constexpr std::uint32_t kBlockSize = 1u << kBlockBits;
  // The link lies in the value's tail padding where it has some.
  struct Link {
    [[no_unique_address]] Value value;
    std::uint32_t next;
  };
  Link& at(std::uint32_t link) { return blocks_[link >> kBlockBits][link & (kBlockSize - 1)]; }
  const Link& at(std::uint32_t link) const { return blocks_[link >> kBlockBits][link & (kBlockSize - 1)]; }
  std::vector<std::unique_ptr<Link[]>> blocks_;
  std::uint32_t size_ = 0;
};

// Per index, a slot in some list of a step's own, valid while it carries
// the step's stamp: a new step forgets every slot by taking a new stamp,
// however many indexes there are.
class StampedSlots {
 public:
  void assign(std::size_t size) {
    stamps_.assign(size, 0);
    slots_.assign(size, 0);
  }
  bool holds(std::uint32_t at, std::uint64_t stamp) const { return stamps_[at] == stamp; }
  std::uint32_t operator[](std::uint32_t at) const { return slots_[at]; }
  void set(std::uint32_t at, std::uint64_t stamp, std::uint32_t slot) {
    stamps_[at] = stamp;
    slots_[at] = slot;
  }

 private:
  std::vector<std::uint64_t> stamps_;
  std::vector<std::uint32_t> slots_;
};

}  // namespace morvik::core::validate
