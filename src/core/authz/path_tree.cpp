#include "core/authz/path_tree.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/authz/keyed_hash.hpp"

namespace morvik::core::authz {
namespace {

// The hash of each leading part of a path, its own length included: entry
// n stands for the first n segments. A prefix path is known by its entry,
// an exact path by `exact_hash` of it. Paths asked one after another mostly
// begin alike, as a vault's secrets come in the order of their paths: each
// thread keeps the last path it hashed and hashes a path only from where it
// parts from that one. It keeps copies of the segments, which hold no
// vault's buffer.
class LastChain {
 public:
  // Computed up to `up_to` segments.
  std::vector<std::uint64_t> of(const PathTree::Segments& path, std::size_t up_to) {
    const std::size_t length = std::min(up_to, path.size());
    std::size_t same = 0;
    while (same < length && same < segments_.size() && std::string_view(path[same]) == segments_[same]) ++same;
    if (same < length) {
      segments_.resize(same);
      chain_.resize(same + 1);
      KeyedHash hasher;
      for (std::size_t n = same; n < length; ++n) {
        chain_.push_back(hasher.word(chain_.back()).text(path[n]).done());
        segments_.emplace_back(std::string_view(path[n]));
      }
    }
    return {chain_.begin(), chain_.begin() + static_cast<std::ptrdiff_t>(length) + 1};
  }

 private:
  std::vector<std::string> segments_;
  std::vector<std::uint64_t> chain_{KeyedHash().done()};
};

std::vector<std::uint64_t> path_chain(const PathTree::Segments& path, std::size_t up_to) {
  thread_local LastChain last;
  return last.of(path, up_to);
}

std::uint64_t exact_hash(std::uint64_t chain) { return KeyedHash().word(chain).byte('E').done(); }

}  // namespace

PathTree::PathTree(const std::vector<Path>& paths, std::vector<Node>& node_of) {
  // Each path once, and a path standing for each node's.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> placed;
  placed.reserve(paths.size());
  for (std::uint32_t i = 0; i < paths.size(); ++i) {
    const auto& [segments, exact] = paths[i];
    const std::uint64_t chain = path_chain(*segments, segments->size()).back();
    placed.emplace_back(exact ? exact_hash(chain) : chain, i);
    if (exact) {
      has_exact_ = true;
    } else {
      prefix_depths_.push_back(static_cast<std::uint32_t>(segments->size()));
    }
  }
  std::sort(prefix_depths_.begin(), prefix_depths_.end());
  prefix_depths_.erase(std::unique(prefix_depths_.begin(), prefix_depths_.end()), prefix_depths_.end());
  std::sort(placed.begin(), placed.end());
  node_of.assign(paths.size(), kNone);
  // Counted first: the tree keeps its nodes for as long as it lives.
  std::size_t distinct = 0;
  for (std::size_t at = 0; at < placed.size(); ++at) distinct += at == 0 || placed[at - 1].first != placed[at].first;
  nodes_.reserve(distinct);
  std::vector<std::uint32_t> standing;
  standing.reserve(distinct);
  for (const auto& [hash, i] : placed) {
    if (nodes_.empty() || nodes_.back().first != hash) {
      nodes_.emplace_back(hash, static_cast<Node>(nodes_.size()));
      standing.push_back(i);
    }
    node_of[i] = nodes_.back().second;
  }
  const auto count = static_cast<Node>(nodes_.size());

  // Each path under the nearest filed path it begins with.
  parent_.assign(count, kNone);
  for (Node node = 0; node < count; ++node) {
    const auto& [segments, exact] = paths[standing[node]];
    if (!exact && segments->empty()) continue;
    const std::size_t longest = exact ? segments->size() : segments->size() - 1;
    const auto chain = path_chain(*segments, longest);
    for (auto depth = std::upper_bound(prefix_depths_.begin(), prefix_depths_.end(), longest);
         depth != prefix_depths_.begin();) {
      if (const auto found = find(chain[*--depth])) {
        parent_[node] = *found;
        break;
      }
    }
  }
}

std::optional<PathTree::Node> PathTree::find(std::uint64_t hash) const {
  auto node = std::lower_bound(nodes_.begin(), nodes_.end(), std::pair{hash, Node{0}});
  if (node != nodes_.end() && node->first == hash) return node->second;
  return std::nullopt;
}

std::optional<PathTree::Node> PathTree::deepest(const Segments& path, bool exact) const {
  const bool want_exact = exact && has_exact_;
  const auto shallow = std::upper_bound(prefix_depths_.begin(), prefix_depths_.end(), path.size());
  if (shallow == prefix_depths_.begin() && !want_exact) return std::nullopt;
  const std::size_t longest = want_exact ? path.size() : *std::prev(shallow);
  const auto chain = path_chain(path, longest);
  // The deepest first: the others lie above it in the tree.
  if (want_exact) {
    if (auto found = find(exact_hash(chain[path.size()]))) return found;
  }
  for (auto depth = shallow; depth != prefix_depths_.begin();) {
    if (auto found = find(chain[*--depth])) return found;
  }
  return std::nullopt;
}

}  // namespace morvik::core::authz
