#pragma once

// The paths keyspaces are filed at, as a tree: each path under the nearest
// filed path it begins with (an exact path under itself as a prefix, when
// that is filed). A question's path is looked up once, deepest filed path
// first; the filed paths it begins with are those above that one.
// Paths are known by a keyed hash of their segments (keyed_hash.hpp): two
// whose hashes collide, by a chance of one in 2^64 that no vault can raise,
// share a node, which can hide the keyspaces filed at one of them. Since
// every keyspace found is confirmed, that can deny what the rules allow,
// never allow what they deny.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "cord/cord.hpp"

namespace morvik::core::authz {

class PathTree {
 public:
  using Node = std::uint32_t;
  // No node.
  static constexpr Node kNone = ~Node{0};
  using Segments = std::vector<cord::CompactText>;
  struct Path {
    const Segments* segments = nullptr;
    bool exact = false;
  };

  PathTree() = default;
  // Files `paths`; `node_of` gets the node of each, in the same order.
  PathTree(const std::vector<Path>& paths, std::vector<Node>& node_of);

  std::size_t size() const { return parent_.size(); }
  // The deepest filed path that `path` begins with, or that it is when
  // `exact` and it is filed as an exact path.
  std::optional<Node> deepest(const Segments& path, bool exact) const;
  // The nearest filed path that `node`'s path begins with, or `kNone`.
  Node parent(Node node) const { return parent_[node]; }

 private:
  std::optional<Node> find(std::uint64_t hash) const;

  // (hash, node), ascending.
  std::vector<std::pair<std::uint64_t, Node>> nodes_;
  // The lengths of the prefix paths filed, ascending; whether exact paths
  // are.
  std::vector<std::uint32_t> prefix_depths_;
  bool has_exact_ = false;
  std::vector<Node> parent_;
};

}  // namespace morvik::core::authz
