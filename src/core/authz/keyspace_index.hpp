#pragma once

// Many keyspaces indexed by the paths and the label conditions they name,
// so that asking which of them match a secret, or cover another keyspace,
// looks only at those that could: a question costs what the secret or
// keyspace asked about holds, and the keyspaces it finds, not what the list
// holds.
//
// Each keyspace is filed at its path (path_tree.hpp) under one condition
// that every secret it matches meets: of the label values and keys it
// requires, the one that the fewest keyspaces at that path share; or,
// requiring none, under "open" (no labels at all) or "absent only", whose
// absent keys are filed as well, so that a secret's labels look up which of
// those keyspaces they rule out instead of trying each. Per condition, its
// paths are laid out along the tree of paths, so that the deepest one a
// question's path begins with is found by halves and the others from it by
// parent links: a question looks up its path once and each of its labels
// once, never the product of the two.
//
// Conditions are known by a keyed hash (keyed_hash.hpp), and every keyspace
// found is confirmed by the plain rules; what is confirmed in vain is
// charged to the thread's matching work (matching_work.hpp).

#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/authz/path_tree.hpp"
#include "core/authz/selector_matching.hpp"

namespace morvik::core::authz {

class KeyspaceIndex {
 public:
  // Each keyspace is filed under a kind below 16, and a question names the
  // kinds it asks about, bit k standing for kind k: keyspaces of other kinds
  // are never looked at.
  using Kinds = std::uint16_t;
  struct Filed {
    const KeyspaceSelectorV1* keyspace = nullptr;
    std::uint8_t kind = 0;
  };

  KeyspaceIndex() = default;
  // Borrows the keyspaces, which must outlive the index and stay in place;
  // answers name them by their position in `keyspaces`.
  explicit KeyspaceIndex(std::vector<Filed> keyspaces);

  // Whether `accept(position)` answers yes for some keyspace of `kinds`
  // matching `secret`. Once the thread's matching work is spent, no.
  template <class Accept>
  bool any_matching(const SecretSelectorV1& secret, Kinds kinds, Accept&& accept) const {
    return matching(secret, kinds, Visit(accept));
  }

  // Whether `accept(position)` answers yes for some keyspace of `kinds`
  // covering `inner`. Once the thread's matching work is spent, no.
  template <class Accept>
  bool any_subsuming(const KeyspaceSelectorV1& inner, Kinds kinds, Accept&& accept) const {
    return subsuming(inner, kinds, Visit(accept));
  }

 private:
  // A borrowed callable taking a position and answering yes or no.
  class Visit {
   public:
    template <class F>
    explicit Visit(F& f)
        : object_(static_cast<const void*>(&f)), call_([](const void* object, std::uint32_t at) -> bool {
            return (*static_cast<std::remove_reference_t<F>*>(const_cast<void*>(object)))(at);
          }) {}
    bool operator()(std::uint32_t at) const { return call_(object_, at); }

   private:
    const void* object_;
    bool (*call_)(const void*, std::uint32_t);
  };

  using Text = cord::CompactText;

  // The keyspaces of one kind filed under one condition: a label value or
  // key they require, an absent key they name, or their having no label or
  // only absent ones; known by a keyed hash of the condition. Conditions
  // whose hashes collide share a table, which costs only the confirmation
  // of what it holds.
  struct Table {
    std::uint64_t condition = 0;
    std::uint8_t kind = 0;
    // Its filings, in `filings_`, and their layout, in `bounds_`.
    std::uint32_t filings_begin = 0, filings_end = 0;
    std::uint32_t bounds_begin = 0, bounds_end = 0;
  };
  static constexpr std::uint32_t kNone = PathTree::kNone;
  // The keyspaces of a table filed at one path: positions in `payload_`,
  // and the table's nearest filing at a path this one begins with.
  struct Filing {
    std::uint32_t node = 0;
    std::uint32_t parent = kNone;
    std::uint32_t begin = 0, end = 0;
  };
  // From place `at` of the tree's layout on, until the next bound, the
  // deepest of a table's filings whose path the place lies under.
  struct Bound {
    std::uint32_t at = 0;
    std::uint32_t filing = kNone;
  };

  // How a keyspace is filed when not by one of its label matchers.
  static constexpr std::uint32_t kOpen = kNone - 1;
  static constexpr std::uint32_t kAbsentOnly = kNone - 2;
  // Per keyspace, the position of the label matcher it is filed by, or
  // `kOpen`, `kAbsentOnly`, or `kNone` when it is not indexed.
  std::vector<std::uint32_t> choose_filings(const std::vector<PathTree::Node>& node_of) const;
  void fill_tables(const std::vector<PathTree::Node>& node_of, const std::vector<std::uint32_t>& filed_by);

  bool matching(const SecretSelectorV1& secret, Kinds kinds, Visit visit) const;
  bool subsuming(const KeyspaceSelectorV1& inner, Kinds kinds, Visit visit) const;

  // Calls `each` with the tables of `condition` whose kind is one of
  // `kinds`.
  template <class Each>
  void tables_of(std::uint64_t condition, Kinds kinds, Each each) const;
  // Visits the filings of the table at `node` and at the paths `node`
  // begins with, deepest first, until `visit` answers yes; answers whether
  // it did.
  template <class Each>
  bool filings_along(const Table& table, PathTree::Node node, Each visit) const;
  // The same, position by position.
  template <class Each>
  bool along(const Table& table, PathTree::Node node, Each visit) const;

  // The part of an absent key's tables at one path, found by that key.
  struct Span {
    PathTree::Node node;
    std::uint32_t begin, end;
    const Text* key;
  };
  // Adds the spans of the absent key `key` (hashed `hash`) at `node` and at
  // the paths it begins with, each charged; false once the thread's
  // matching work is spent.
  bool add_absent_spans(std::uint64_t hash, const Text& key, Kinds kinds, PathTree::Node node,
                        std::vector<Span>& spans) const;
  // The keyspaces that the spans at `node` (`spans` ascending by node) name,
  // ascending, each once per span that names it; each looked at is charged.
  // False once the thread's matching work is spent.
  bool named_at(const std::vector<Span>& spans, PathTree::Node node, std::vector<std::uint32_t>& named) const;

  std::vector<Filed> keyspaces_;
  // What confirming each keyspace in vain is charged: one, and one per
  // segment and per label matcher.
  std::vector<std::uint32_t> weights_;
  PathTree paths_;
  // Ascending by condition, then kind.
  std::vector<Table> tables_;
  // The hashes of the label keys that conditions name, ascending: a
  // question's labels on other keys are not looked up further.
  std::vector<std::uint64_t> keys_;
  std::vector<Filing> filings_;
  std::vector<Bound> bounds_;
  std::vector<std::uint32_t> payload_;
  // Keyspaces of a shape the structural checks refuse, asked the plain way.
  std::vector<std::uint32_t> unindexed_;
};

}  // namespace morvik::core::authz
