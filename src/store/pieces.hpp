#pragma once

#include <concepts>
#include <cstdint>
#include <numeric>
#include <ranges>
#include <span>

#include "cord/wire.hpp"

namespace morvik::store {

// The bytes a file is to hold, as consecutive pieces that may lie in
// different buffers: a file made mostly of bytes its caller already holds
// (a journal and its after-images) is written and compared from where they
// are, never gathered into one more copy. Only views: the pieces must
// outlive it, and a buffer or a list of pieces that ends with the
// expression that made it is refused.
class Pieces {
 public:
  // No bytes.
  Pieces() = default;
  // One piece: the whole file. Implicit, as every caller with one buffer
  // passes it as it is.
  template <class Whole>
    requires std::convertible_to<const Whole&, cord::ByteView>
  Pieces(const Whole& whole) : whole_(whole) {}
  template <class Whole>
    requires std::convertible_to<const Whole&, cord::ByteView> && (!std::ranges::borrowed_range<Whole>)
  Pieces(Whole&& whole) = delete;
  explicit Pieces(std::span<const cord::ByteView> pieces) : pieces_(pieces) {}
  template <class List>
    requires std::convertible_to<List, std::span<const cord::ByteView>> && (!std::ranges::borrowed_range<List>)
  explicit Pieces(List&& pieces) = delete;

  std::span<const cord::ByteView> views() const& { return pieces_.empty() ? std::span(&whole_, 1) : pieces_; }
  // A whole file's one piece lies in the object itself.
  std::span<const cord::ByteView> views() const&& = delete;
  // The bytes as one view: the one piece itself, else the pieces gathered
  // into `storage`, for a reader that needs them in one buffer.
  cord::ByteView whole(cord::Bytes& storage) const {
    const auto all = views();
    if (all.size() == 1) return all.front();
    storage.clear();
    for (const cord::ByteView piece : all) storage.insert(storage.end(), piece.begin(), piece.end());
    return storage;
  }
  std::uint64_t size() const {
    const auto all = views();
    return std::accumulate(all.begin(), all.end(), std::uint64_t{0},
                           [](std::uint64_t total, cord::ByteView piece) { return total + piece.size(); });
  }

 private:
  cord::ByteView whole_;
  std::span<const cord::ByteView> pieces_;
};

}  // namespace morvik::store
