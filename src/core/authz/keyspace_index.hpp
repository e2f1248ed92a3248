#pragma once

// Many keyspaces indexed by the paths and the label conditions they name,
// so that asking which of them match a secret, or cover another keyspace,
// looks only at those that could: a question costs what the secret or
// keyspace asked about holds, and the keyspaces it finds, not what the list
// holds.
//
// Each keyspace is filed at its path (path_tree.hpp) under its key set: the
// label keys its matchers require, each by value (`Equals`, and `In` while
// the combinations of its lists stay within the keyspace's own size) or by
// presence alone (`Present`, and the `In` lists beyond that), and under each
// combination of the values it allows on them. A question walks the filed
// paths its path begins with, deepest first, and at each looks up its labels
// projected onto every key set filed there: a keyspace whose required
// labels all hold is found directly, whatever the number of its conditions.
//
// Every keyspace found is confirmed by the plain rules, which only its
// conditions that a label be absent, and the values of an `In` list not
// expanded, can fail. What the lookups cannot tell is charged to the
// thread's matching work (matching_work.hpp) in units the keyspaces define,
// not the index: each keyspace confirmed in vain, and the key sets at the
// question's paths, one unit each and one per key looked up, beyond twice
// as many units as the question has segments and labels, and one.
//
// Filing by value hashes every value a keyspace allows, which for keyspaces
// that allow many values each costs more than a few questions do: for those
// the filings wait until questions have gone through as many keyspaces as
// there are filings, each question going through the keyspaces under a key
// set it holds, asking each whether it allows the question's values. Either
// way a question is offered the same keyspaces in the same order, and
// charged the same.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/authz/path_tree.hpp"
#include "core/flat_lists.hpp"
#include "core/authz/secret_question.hpp"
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
  bool any_matching(const SecretQuestion& secret, Kinds kinds, Accept&& accept) const {
    return matching(secret, kinds, Visit(accept));
  }

  // Whether `accept(position)` answers yes for some keyspace of `kinds`
  // covering `inner`. Once the thread's matching work is spent, no.
  template <class Accept>
  bool any_subsuming(const KeyspaceSelectorV1& inner, Kinds kinds, Accept&& accept) const {
    return subsuming(inner, kinds, Visit(accept));
  }

  // Whether `keyspace` alone is better asked without an index: its few
  // segments and label matchers are then compared at most once a question,
  // about what an index's look-ups cost, where a large keyspace would be
  // compared at every question that one look-up of its index rules out.
  static bool asked_alone(const KeyspaceSelectorV1& keyspace);

  // What an index of `keyspace` alone answers to `any_matching`, charging
  // what it charges, without making one: most principals hold a single
  // keyspace, which an index outweighs many times. `canonical`: whether
  // the structural checks accept its shape.
  template <class Accept>
  static bool any_matching_alone(const Filed& keyspace, bool canonical, const SecretQuestion& secret, Kinds kinds,
                                 Accept&& accept) {
    return matching_alone(keyspace, canonical, secret, kinds, Visit(accept));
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

  // A key of a key set: by value, or by presence alone; its text is
  // borrowed from a keyspace.
  struct Key {
    std::uint64_t hash = 0;
    const cord::CompactText* text = nullptr;
    bool by_value = false;
  };
  // The keys of a key set are `keys_[begin]` up to `keys_[end]`, ascending
  // by hash; `hash` stands for the set.
  struct KeySet {
    std::uint64_t hash = 0;
    std::uint32_t begin = 0, end = 0;
  };

  // A key set filed at a path, the kinds of the keyspaces filed under it
  // there, and where the list of those keyspaces lies in `filed_at_`.
  struct AtPath {
    std::uint32_t key_set = 0;
    Kinds kinds = 0;
    std::uint32_t keyspaces = 0;
  };

  // What a keyspace of canonical shape requires of a label: its key,
  // whether it is filed by value, and the hashes of the values it allows on
  // it, once they are asked for.
  struct RequiredLabel {
    std::uint64_t key;
    const cord::CompactText* text;
    bool by_value;
    std::vector<std::uint64_t> values;
  };
  // A keyspace's key set at its path, and its position.
  using PathFiling = std::tuple<PathTree::Node, std::uint32_t, std::uint32_t>;
  // A keyspace to file by value: its position, path and key set's hash.
  struct ToFile {
    std::uint32_t at;
    PathTree::Node node;
    std::uint64_t set_hash;
  };
  // Filings by value deferred until questions have gone through as many
  // keyspaces as they take, made then by the first thread to get there,
  // while others may still go through keyspaces.
  struct Deferred {
    std::once_flag once;
    std::atomic<bool> made{false};
    std::atomic<std::uint64_t> gone_through{0};
  };

  // Remembers the value hashes of one index's keyspaces.
  class ValueHashes;
  // The filings as they are made, a run of keyspaces under one hash as one
  // range.
  class Filings;
  // Ascending by key hash; the values hashed only when `hashes` is given.
  static std::vector<RequiredLabel> required_of(const KeyspaceSelectorV1& keyspace, ValueHashes* hashes);
  // Files the paths of the keyspaces of canonical shape, answering those
  // keyspaces, with the node of each in `nodes`.
  std::vector<std::uint32_t> index_paths(std::vector<PathTree::Node>& nodes);
  // Finds the key set of each keyspace indexed, answering where it lies,
  // and files it by value unless that is deferred.
  std::vector<PathFiling> key_sets_at_paths(const std::vector<std::uint32_t>& indexed,
                                            const std::vector<PathTree::Node>& nodes);
  // Whether the filings are made: whether questions look them up.
  bool filed() const;
  // Files each keyspace indexed under its value combinations, once.
  void make_filings() const;
  // Counts keyspaces gone through for want of filings, making them once
  // they are as many.
  void count_gone_through(std::uint64_t keyspaces) const;
  // The key set of those keys, added when new; none when its hash is
  // another key set's.
  std::optional<std::uint32_t> key_set_of(const std::vector<RequiredLabel>& required, std::uint64_t set_hash,
                                          std::unordered_map<std::uint64_t, std::uint32_t>& key_sets);
  void file_combinations(const std::vector<RequiredLabel>& required, std::uint64_t set_hash, PathTree::Node node,
                         std::uint8_t kind, std::uint32_t at, Filings& filings) const;
  void list_at_paths(std::vector<PathFiling> at_paths);

  bool matching(const SecretQuestion& question, Kinds kinds, Visit visit) const;
  static bool matching_alone(const Filed& filed, bool canonical, const SecretQuestion& question, Kinds kinds,
                             Visit visit);
  bool subsuming(const KeyspaceSelectorV1& inner, Kinds kinds, Visit visit) const;

  // Walks the key sets filed at `node` and the paths it begins with,
  // deepest first, whose kinds meet `kinds`; `project(set, values, looked)`
  // answers whether the question holds the set, folding into `values` what
  // it holds on the keys by value and counting in `looked` the keys it
  // looked up, and each keyspace filed under what it holds is offered to
  // `offer` until that answers yes. Each key set at those paths, of any
  // kind, costs one unit and one per key looked up, and the units beyond
  // `allowed` are charged. Answers whether the walk stopped, by an offer
  // or by the work spent. Without filings, the keyspaces under a key set
  // the question holds are those `holds(set, position)` answers yes for,
  // counted into `gone_through`.
  template <class Project, class Offer, class Holds>
  bool walk(PathTree::Node node, Kinds kinds, std::uint64_t allowed, Project project, Offer offer, Holds holds,
            std::uint64_t& gone_through) const;

  std::vector<Filed> keyspaces_;
  // What confirming each keyspace in vain is charged: one, and one per
  // segment and per label matcher.
  std::vector<std::uint32_t> weights_;
  PathTree paths_;
  std::vector<Key> keys_;
  std::vector<KeySet> key_sets_;
  // Per node, the key sets filed at it.
  FlatLists<AtPath> at_path_;
  // While the filings are deferred: per key set at a path, the positions
  // of the keyspaces under it, ascending.
  FlatLists<std::uint32_t> filed_at_;
  // Until the filings are made.
  mutable std::vector<ToFile> to_file_;
  // How many filings the keyspaces make.
  std::uint64_t combinations_ = 0;
  // None when the filings were made with the index.
  std::unique_ptr<Deferred> deferred_;
  // Per filing, ascending, the hash of its path, kind, key set and values
  // above its keyspace's position, which takes `position_bits_` bits above
  // two that mark ranges: the hash keeps enough bits that only a vault of
  // billions of filings meets a chance collision, which costs a
  // confirmation, and a keyspace's filings need no second array. Keyspaces
  // in a row filed under one hash, as many that list one value are, take
  // two entries: the first position and the last.
  mutable std::vector<std::uint64_t> filed_;
  std::uint32_t position_bits_ = 0;
  // Keyspaces of a shape the structural checks refuse, or whose key set a
  // hash cannot tell from another's, asked the plain way.
  std::vector<std::uint32_t> unindexed_;
};

}  // namespace morvik::core::authz
