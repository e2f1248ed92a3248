#include "core/authz/keyspace_index.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <unordered_map>

#include "core/authz/keyed_hash.hpp"
#include "core/authz/matching_work.hpp"
#include "core/authz/shape.hpp"

namespace morvik::core::authz {
namespace {

using Text = cord::CompactText;
using Segments = std::vector<Text>;

// The path a keyspace names, and whether exactly; `Any` names the empty
// prefix.
std::pair<const Segments*, bool> path_of(const KeyspaceSelectorV1& keyspace) {
  static const Segments kNone;
  if (const auto* exact = std::get_if<tuple_matcher::Exact>(&keyspace.tuple)) return {&exact->value, true};
  if (const auto* prefix = std::get_if<tuple_matcher::Prefix>(&keyspace.tuple)) return {&prefix->value, false};
  return {&kNone, false};
}

const Text& key_of(const SecretLabelV1* label) { return label->key; }
const Text& key_of(const KeyspaceLabelMatcherV1* matcher) { return matcher->key; }

// The first element of each key, ascending by key: the only ones the rules
// look at. Nothing is sorted for a list whose keys ascend already, and none
// is looked at when `any_key` is false: an index whose conditions name no
// key, as most holders' do not, neither sorts nor hashes a question's labels.
template <class T>
std::vector<const T*> first_of_each_key(const std::vector<T>& items, bool any_key) {
  std::vector<const T*> firsts;
  if (!any_key) return firsts;
  firsts.reserve(items.size());
  for (const auto& item : items) firsts.push_back(&item);
  auto by_key = [](const T* a, const T* b) { return key_of(a) < key_of(b); };
  if (!std::is_sorted(firsts.begin(), firsts.end(), by_key)) std::stable_sort(firsts.begin(), firsts.end(), by_key);
  firsts.erase(std::unique(firsts.begin(), firsts.end(), [](const T* a, const T* b) { return key_of(a) == key_of(b); }),
               firsts.end());
  return firsts;
}

std::uint32_t weight_of(const KeyspaceSelectorV1& keyspace) {
  return static_cast<std::uint32_t>(1 + path_of(keyspace).first->size() + keyspace.labels.size());
}

std::uint64_t in_values(const KeyspaceSelectorV1& keyspace) {
  std::uint64_t count = 0;
  for (const auto& label : keyspace.labels) {
    if (const auto* in = std::get_if<label_matcher::In>(&label.matcher)) count += in->value->size();
  }
  return count;
}

// Whether the probes of `inner` find every keyspace covering it: not for an
// `In` matcher without values, which any value set covers.
bool probes_cover(const KeyspaceSelectorV1& inner) {
  return std::none_of(inner.labels.begin(), inner.labels.end(), [](const KeyspaceLabelMatcherV1& label) {
    const auto* in = std::get_if<label_matcher::In>(&label.matcher);
    return in != nullptr && in->value->empty();
  });
}

// What keyspaces are filed under, hashed: a label key, in each of its uses
// (required, absent), derived from one hash of it; a key with a value; or
// one of the two conditions naming no key.
std::uint64_t key_hash(const Text& key) { return KeyedHash().byte('K').text(key).done(); }
std::uint64_t requires_key(std::uint64_t key) { return key ^ 0x9E37'79B9'7F4A'7C15; }
std::uint64_t names_absent(std::uint64_t key) { return key ^ 0xC2B2'AE3D'27D4'EB4F; }
std::uint64_t requires_value(std::uint64_t key, const Text& value) { return KeyedHash().word(key).text(value).done(); }
std::uint64_t open_condition() {
  static const std::uint64_t hash = KeyedHash().byte('O').done();
  return hash;
}
std::uint64_t absent_only_condition() {
  static const std::uint64_t hash = KeyedHash().byte('A').done();
  return hash;
}

bool positive(const KeyspaceLabelMatcherV1& label) {
  return !std::holds_alternative<label_matcher::Absent>(label.matcher);
}

// Whether a keyspace of canonical shape has a label matcher on `key`.
bool names_key(const KeyspaceSelectorV1& keyspace, const Text& key) {
  return std::binary_search(keyspace.labels.begin(), keyspace.labels.end(), key,
                            [](const auto& a, const auto& b) {
                              if constexpr (std::is_same_v<std::decay_t<decltype(a)>, Text>) {
                                return a < b.key;
                              } else {
                                return a.key < b;
                              }
                            });
}

}  // namespace

KeyspaceIndex::KeyspaceIndex(std::vector<Filed> keyspaces) : keyspaces_(std::move(keyspaces)) {
  // The paths of the keyspaces of canonical shape; the others are asked
  // the plain way.
  std::vector<PathTree::Path> paths;
  std::vector<std::uint32_t> indexed;
  weights_.resize(keyspaces_.size());
  for (std::uint32_t at = 0; at < keyspaces_.size(); ++at) {
    const KeyspaceSelectorV1& keyspace = *keyspaces_[at].keyspace;
    weights_[at] = weight_of(keyspace);
    if (!validate_keyspace_selector(keyspace)) {
      unindexed_.push_back(at);
      continue;
    }
    const auto [segments, exact] = path_of(keyspace);
    paths.push_back({segments, exact});
    indexed.push_back(at);
  }
  std::vector<PathTree::Node> nodes;
  paths_ = PathTree(paths, nodes);
  std::vector<PathTree::Node> node_of(keyspaces_.size(), kNone);
  for (std::size_t i = 0; i < indexed.size(); ++i) node_of[indexed[i]] = nodes[i];
  fill_tables(node_of, choose_filings(node_of));
}

std::vector<std::uint32_t> KeyspaceIndex::choose_filings(const std::vector<std::uint32_t>& node_of) const {
  const auto count = static_cast<std::uint32_t>(keyspaces_.size());
  // A condition that a keyspace of a kind at a path requires: kind and node
  // share a word (more than 28 bits of paths would not fit in memory).
  struct Required {
    std::uint64_t condition;
    std::uint32_t kind_and_node;
    auto operator<=>(const Required&) const = default;
  };
  auto required = [&](std::uint64_t condition, std::uint32_t at) {
    return Required{condition, (std::uint32_t{keyspaces_[at].kind} << 28) | node_of[at]};
  };
  // The conditions a keyspace requires of a secret's labels: per positive
  // label matcher, its values, then its key.
  auto each_required = [&](std::uint32_t at, auto note) {
    for (const auto& label : keyspaces_[at].keyspace->labels) {
      if (!positive(label)) continue;
      const std::uint64_t key = key_hash(label.key);
      if (const auto* equals = std::get_if<label_matcher::Equals>(&label.matcher)) {
        note(requires_value(key, equals->value));
      } else if (const auto* in = std::get_if<label_matcher::In>(&label.matcher)) {
        for (const auto& value : *in->value) note(requires_value(key, value));
      }
      note(requires_key(key));
    }
  };
  // How many keyspaces of a kind at a path require each condition, counted
  // only where a keyspace has a choice, and only for what it may choose.
  std::vector<Required> choices;
  for (std::uint32_t at = 0; at < count; ++at) {
    const auto& labels = keyspaces_[at].keyspace->labels;
    if (node_of[at] == kNone || std::count_if(labels.begin(), labels.end(), positive) < 2) continue;
    each_required(at, [&](std::uint64_t c) { choices.push_back(required(c, at)); });
  }
  std::sort(choices.begin(), choices.end());
  choices.erase(std::unique(choices.begin(), choices.end()), choices.end());
  std::vector<std::uint32_t> sharing(choices.size(), 0);
  auto choice_of = [&](std::uint32_t at, std::uint64_t c) -> std::uint32_t* {
    const Required wanted = required(c, at);
    auto found = std::lower_bound(choices.begin(), choices.end(), wanted);
    return found != choices.end() && *found == wanted ? &sharing[static_cast<std::size_t>(found - choices.begin())]
                                                      : nullptr;
  };
  for (std::uint32_t at = 0; at < count && !choices.empty(); ++at) {
    if (node_of[at] == kNone) continue;
    each_required(at, [&](std::uint64_t c) {
      if (auto* shared = choice_of(at, c)) ++*shared;
    });
  }

  // Of the label values and keys a keyspace requires, the one fewest
  // keyspaces of its kind at its path require too, a value before a key
  // (which any value of it meets); failing those, its absent keys, or
  // nothing.
  std::vector<std::uint32_t> filed_by(count, kNone);
  for (std::uint32_t at = 0; at < count; ++at) {
    if (node_of[at] == kNone) continue;
    const auto& labels = keyspaces_[at].keyspace->labels;
    if (labels.empty()) {
      filed_by[at] = kOpen;
      continue;
    }
    if (std::none_of(labels.begin(), labels.end(), positive)) {
      filed_by[at] = kAbsentOnly;
      continue;
    }
    // Each positive matcher is as good as the most shared of its values,
    // or of its key for `Present`.
    std::tuple<std::uint64_t, bool> best_cost{std::numeric_limits<std::uint64_t>::max(), true};
    for (std::uint32_t l = 0; l < labels.size(); ++l) {
      const auto& label = labels[l];
      if (!positive(label)) continue;
      const bool present = std::holds_alternative<label_matcher::Present>(label.matcher);
      std::uint64_t shared = 0;
      if (!choices.empty()) {
        const std::uint64_t key = key_hash(label.key);
        auto worst = [&](std::uint64_t c) {
          if (const auto* n = choice_of(at, c)) shared = std::max<std::uint64_t>(shared, *n);
        };
        if (present) {
          worst(requires_key(key));
        } else if (const auto* equals = std::get_if<label_matcher::Equals>(&label.matcher)) {
          worst(requires_value(key, equals->value));
        } else {
          for (const auto& value : *std::get<label_matcher::In>(label.matcher).value) worst(requires_value(key, value));
        }
      }
      if (const std::tuple cost{shared, present}; cost < best_cost) {
        best_cost = cost;
        filed_by[at] = l;
      }
    }
  }
  return filed_by;
}

void KeyspaceIndex::fill_tables(const std::vector<std::uint32_t>& node_of, const std::vector<std::uint32_t>& filed_by) {
  // The keyspaces in the order of their kinds and of the tree's layout: so
  // each table lists its keyspaces path by path, in that order.
  std::vector<std::uint32_t> order;
  for (std::uint32_t at = 0; at < keyspaces_.size(); ++at) {
    if (filed_by[at] != kNone) order.push_back(at);
  }
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return std::tuple(keyspaces_[a].kind, paths_.enter(node_of[a]), a) <
           std::tuple(keyspaces_[b].kind, paths_.enter(node_of[b]), b);
  });
  // Calls `file` with each condition a keyspace is filed under.
  auto each_filing = [&](std::uint32_t at, auto file) {
    const auto& labels = keyspaces_[at].keyspace->labels;
    if (filed_by[at] == kOpen) {
      file(open_condition());
    } else if (filed_by[at] == kAbsentOnly) {
      file(absent_only_condition());
      for (const auto& label : labels) file(names_absent(key_hash(label.key)));
    } else {
      const auto& best = labels[filed_by[at]];
      const std::uint64_t key = key_hash(best.key);
      if (const auto* equals = std::get_if<label_matcher::Equals>(&best.matcher)) {
        file(requires_value(key, equals->value));
      } else if (const auto* in = std::get_if<label_matcher::In>(&best.matcher)) {
        for (const auto& value : *in->value) file(requires_value(key, value));
      } else {
        file(requires_key(key));
      }
    }
  };
  // Each filing's table, numbered as first met, and how many each takes:
  // the filings are counted into their tables rather than sorted, since
  // long `In` lists make them by the hundred thousand.
  struct Numbered {
    std::uint64_t condition;
    std::uint8_t kind;
    bool operator==(const Numbered&) const = default;
  };
  struct ByCondition {
    // Conditions are keyed hashes already.
    std::size_t operator()(const Numbered& n) const { return n.condition ^ n.kind; }
  };
  std::unordered_map<Numbered, std::uint32_t, ByCondition> numbers;
  std::vector<Numbered> numbered;
  std::vector<std::uint32_t> sizes;
  // Per filing, its table and its keyspace, in the order met.
  std::vector<std::uint32_t> table_of;
  std::vector<std::uint32_t> filed;
  for (const std::uint32_t at : order) {
    each_filing(at, [&](std::uint64_t condition) {
      const Numbered wanted{condition, keyspaces_[at].kind};
      auto [found, added] = numbers.try_emplace(wanted, static_cast<std::uint32_t>(numbered.size()));
      if (added) {
        numbered.push_back(wanted);
        sizes.push_back(0);
      }
      table_of.push_back(found->second);
      filed.push_back(at);
      ++sizes[found->second];
    });
    if (filed_by[at] == kAbsentOnly) {
      for (const auto& label : keyspaces_[at].keyspace->labels) keys_.push_back(key_hash(label.key));
    } else if (filed_by[at] != kOpen) {
      keys_.push_back(key_hash(keyspaces_[at].keyspace->labels[filed_by[at]].key));
    }
  }
  std::unordered_map<Numbered, std::uint32_t, ByCondition>().swap(numbers);
  std::sort(keys_.begin(), keys_.end());
  keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
  keys_.shrink_to_fit();

  // The tables in the order of their conditions, then kinds; each one's
  // keyspaces placed at its share of the payload, in the order met.
  std::vector<std::uint32_t> ranked(numbered.size());
  for (std::uint32_t n = 0; n < ranked.size(); ++n) ranked[n] = n;
  std::sort(ranked.begin(), ranked.end(), [&](std::uint32_t a, std::uint32_t b) {
    return std::tie(numbered[a].condition, numbered[a].kind) < std::tie(numbered[b].condition, numbered[b].kind);
  });
  std::vector<std::uint32_t> next(numbered.size());
  std::uint32_t placed = 0;
  for (const std::uint32_t n : ranked) {
    next[n] = placed;
    placed += sizes[n];
  }
  payload_.resize(table_of.size());
  for (std::size_t i = 0; i < table_of.size(); ++i) payload_[next[table_of[i]]++] = filed[i];
  std::vector<std::uint32_t>().swap(table_of);
  std::vector<std::uint32_t>().swap(filed);

  // Each table's filings, one per path, and their layout: each filing's
  // parent is the deepest filing still open where it begins, and the
  // bounds record where the deepest open filing changes.
  std::vector<std::uint32_t> open;
  std::uint32_t begin = 0;
  for (const std::uint32_t n : ranked) {
    Table table{numbered[n].condition, numbered[n].kind};
    table.filings_begin = static_cast<std::uint32_t>(filings_.size());
    table.bounds_begin = static_cast<std::uint32_t>(bounds_.size());
    auto close_before = [&](std::uint32_t place) {
      while (!open.empty() && paths_.leave(filings_[open.back()].node) <= place) {
        const std::uint32_t closed = open.back();
        open.pop_back();
        bounds_.push_back({paths_.leave(filings_[closed].node), open.empty() ? kNone : open.back()});
      }
    };
    const std::uint32_t end = begin + sizes[n];
    for (std::uint32_t i = begin; i < end;) {
      const std::uint32_t node = node_of[payload_[i]];
      Filing filing{node, kNone, i, i};
      while (filing.end < end && node_of[payload_[filing.end]] == node) ++filing.end;
      i = filing.end;
      close_before(paths_.enter(node));
      filing.parent = open.empty() ? kNone : open.back();
      const auto index = static_cast<std::uint32_t>(filings_.size());
      filings_.push_back(filing);
      open.push_back(index);
      bounds_.push_back({paths_.enter(node), index});
    }
    close_before(std::numeric_limits<std::uint32_t>::max());
    table.filings_end = static_cast<std::uint32_t>(filings_.size());
    table.bounds_end = static_cast<std::uint32_t>(bounds_.size());
    tables_.push_back(table);
    begin = end;
  }
  tables_.shrink_to_fit();
  filings_.shrink_to_fit();
  bounds_.shrink_to_fit();
}

template <class Each>
void KeyspaceIndex::tables_of(std::uint64_t condition, Kinds kinds, Each each) const {
  auto first = std::lower_bound(tables_.begin(), tables_.end(), condition,
                                [](const Table& t, std::uint64_t c) { return t.condition < c; });
  for (; first != tables_.end() && first->condition == condition; ++first) {
    if ((kinds >> first->kind) & 1) each(*first);
  }
}

template <class Each>
bool KeyspaceIndex::filings_along(const Table& table, PathTree::Node node, Each visit) const {
  const auto first = bounds_.begin() + table.bounds_begin;
  const auto last = bounds_.begin() + table.bounds_end;
  auto after = std::upper_bound(first, last, paths_.enter(node),
                                [](std::uint32_t at, const Bound& b) { return at < b.at; });
  if (after == first) return false;
  for (std::uint32_t f = std::prev(after)->filing; f != kNone; f = filings_[f].parent) {
    if (visit(filings_[f])) return true;
  }
  return false;
}

template <class Each>
bool KeyspaceIndex::along(const Table& table, PathTree::Node node, Each visit) const {
  return filings_along(table, node, [&](const Filing& filing) {
    for (std::uint32_t i = filing.begin; i < filing.end; ++i) {
      if (visit(payload_[i])) return true;
    }
    return false;
  });
}

namespace {

// One question's search: stops at the first keyspace accepted, or once the
// thread's matching work is spent. What is found and accepted is not
// charged: a question finds one such at most.
class Search {
 public:
  // Confirms a keyspace, asks whether it is accepted, and if not charges
  // `units()`, asked once confirming has counted what it compared; answers
  // whether to stop.
  template <class Units, class Confirm, class Accept>
  bool offer(Units units, Confirm confirm, Accept accept) {
    found_ = confirm() && accept();
    return found_ || !MatchingWork::charge(units());
  }
  bool found() const { return found_; }

 private:
  bool found_ = false;
};

}  // namespace

bool KeyspaceIndex::add_absent_spans(std::uint64_t hash, const Text& key, Kinds kinds, PathTree::Node node,
                                     std::vector<Span>& spans) const {
  // Each span holds a keyspace naming the key, which the walk may never
  // reach: charged here, the spans cost no more than the work allows.
  bool spent = false;
  tables_of(names_absent(hash), kinds, [&](const Table& table) {
    spent = spent || filings_along(table, node, [&](const Filing& f) {
              spans.push_back({f.node, f.begin, f.end, &key});
              return !MatchingWork::charge(1);
            });
  });
  return !spent;
}

bool KeyspaceIndex::named_at(const std::vector<Span>& spans, PathTree::Node node,
                             std::vector<std::uint32_t>& named) const {
  named.clear();
  auto span = std::lower_bound(spans.begin(), spans.end(), node,
                               [](const Span& s, PathTree::Node n) { return s.node < n; });
  for (; span != spans.end() && span->node == node; ++span) {
    for (std::uint32_t i = span->begin; i < span->end; ++i) {
      if (!MatchingWork::charge(1)) return false;
      // A colliding hash files other keys here too.
      if (names_key(*keyspaces_[payload_[i]].keyspace, *span->key)) named.push_back(payload_[i]);
    }
  }
  std::sort(named.begin(), named.end());
  return true;
}

bool KeyspaceIndex::matching(const SecretSelectorV1& secret, Kinds kinds, Visit visit) const {
  const bool ascending = std::is_sorted(secret.labels->begin(), secret.labels->end(),
                                        [](const SecretLabelV1& a, const SecretLabelV1& b) { return a.key < b.key; });
  Search search;
  auto offer = [&](std::uint32_t at) {
    return search.offer(
        [&] { return weights_[at]; },
        [&] { return canonical_selector_matches(*keyspaces_[at].keyspace, secret, ascending); },
        [&] { return visit(at); });
  };
  if (const auto node = paths_.deepest(secret.tuple, true)) {
    bool stop = false;
    auto each = [&](std::uint64_t condition, auto visit_at) {
      tables_of(condition, kinds, [&](const Table& table) { stop = stop || along(table, *node, visit_at); });
      return stop;
    };
    if (each(open_condition(), offer)) return search.found();
    // The labels on keys some condition names, with the keys' hashes.
    std::vector<std::pair<const SecretLabelV1*, std::uint64_t>> named;
    for (const auto* label : first_of_each_key(*secret.labels, !keys_.empty())) {
      const std::uint64_t key = key_hash(label->key);
      if (!std::binary_search(keys_.begin(), keys_.end(), key)) continue;
      named.emplace_back(label, key);
      if (each(requires_value(key, label->value), offer) || each(requires_key(key), offer)) return search.found();
    }
    // The absent-only keyspaces this secret's labels rule out are looked up
    // by those labels, path by path; the others at the path all match.
    bool absent_only = false;
    tables_of(absent_only_condition(), kinds, [&](const Table&) { absent_only = true; });
    if (absent_only) {
      std::vector<Span> spans;
      for (const auto& [label, key] : named) {
        if (!add_absent_spans(key, label->key, kinds, *node, spans)) return search.found();
      }
      std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.node < b.node; });
      // What is ruled out at a path, found once for all the kinds asked.
      std::unordered_map<PathTree::Node, std::vector<std::uint32_t>> ruled_out_at;
      auto survivors = [&](const Filing& filing) {
        auto [found, added] = ruled_out_at.try_emplace(filing.node);
        if (added && !named_at(spans, filing.node, found->second)) return true;
        const auto& ruled_out = found->second;
        auto out = ruled_out.begin();
        for (std::uint32_t i = filing.begin; i < filing.end; ++i) {
          while (out != ruled_out.end() && *out < payload_[i]) ++out;
          if ((out == ruled_out.end() || *out != payload_[i]) && offer(payload_[i])) return true;
        }
        return false;
      };
      bool stop = false;
      tables_of(absent_only_condition(), kinds,
                [&](const Table& table) { stop = stop || filings_along(table, *node, survivors); });
      if (stop) return search.found();
    }
  }
  for (auto at : unindexed_) {
    if (!((kinds >> keyspaces_[at].kind) & 1)) continue;
    if (search.offer(
            [&] { return weights_[at]; }, [&] { return selector_matches(*keyspaces_[at].keyspace, secret); },
            [&] { return visit(at); })) {
      break;
    }
  }
  return search.found();
}

bool KeyspaceIndex::subsuming(const KeyspaceSelectorV1& inner, Kinds kinds, Visit visit) const {
  Search search;
  // Checking an `In` matcher of the inner keyspace against a candidate takes
  // each of its values, which the plain way is charged for in full, and the
  // indexed way for those it compared.
  const std::uint64_t inner_units = in_values(inner);
  auto plainly = [&](std::uint32_t at) {
    return search.offer(
        [&] { return weights_[at] + inner_units; },
        [&] { return selector_subsumes(*keyspaces_[at].keyspace, inner); },
        [&] { return visit(at); });
  };
  if (!probes_cover(inner)) {
    for (std::uint32_t at = 0; at < keyspaces_.size(); ++at) {
      if (((kinds >> keyspaces_[at].kind) & 1) && plainly(at)) break;
    }
    return search.found();
  }
  const bool ascending =
      std::is_sorted(inner.labels.begin(), inner.labels.end(),
                     [](const KeyspaceLabelMatcherV1& a, const KeyspaceLabelMatcherV1& b) { return a.key < b.key; });
  auto offer = [&](std::uint32_t at) {
    std::uint64_t compared = 0;
    return search.offer(
        [&] { return weights_[at] + compared; },
        [&] { return canonical_selector_subsumes(*keyspaces_[at].keyspace, inner, ascending, compared); },
        [&] { return visit(at); });
  };
  // Any path is covered by `Any` alone, a prefix by shorter or equal
  // prefixes, an exact path by those and by itself.
  static const Segments kNoPath;
  std::optional<PathTree::Node> node;
  if (const auto* exact = std::get_if<tuple_matcher::Exact>(&inner.tuple)) {
    node = paths_.deepest(exact->value, true);
  } else if (const auto* prefix = std::get_if<tuple_matcher::Prefix>(&inner.tuple)) {
    node = paths_.deepest(prefix->value, false);
  } else {
    node = paths_.deepest(kNoPath, false);
  }
  if (node) {
    bool stop = false;
    auto each = [&](std::uint64_t condition, auto visit_at) {
      tables_of(condition, kinds, [&](const Table& table) { stop = stop || along(table, *node, visit_at); });
      return stop;
    };
    if (each(open_condition(), offer)) return search.found();
    // A keyspace covering the inner one requires, on the key it is filed
    // by, values that all of the inner's values on that key lie in (so the
    // first of them finds it), or a key the inner requires. An absent-only
    // keyspace covers it when the inner asks for the absence of every key
    // it names: each found under such a key is counted once per key.
    std::vector<Span> spans;
    for (const auto* matcher : first_of_each_key(inner.labels, !keys_.empty())) {
      const std::uint64_t key = key_hash(matcher->key);
      if (!std::binary_search(keys_.begin(), keys_.end(), key)) continue;
      if (std::holds_alternative<label_matcher::Absent>(matcher->matcher)) {
        if (!add_absent_spans(key, matcher->key, kinds, *node, spans)) return search.found();
        continue;
      }
      const Text* value = nullptr;
      if (const auto* equals = std::get_if<label_matcher::Equals>(&matcher->matcher)) {
        value = &equals->value;
      } else if (const auto* in = std::get_if<label_matcher::In>(&matcher->matcher)) {
        value = &in->value->front();
      }
      if (value && each(requires_value(key, *value), offer)) return search.found();
      if (each(requires_key(key), offer)) return search.found();
    }
    // Path by path, each absent-only keyspace found under every key it
    // names.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.node < b.node; });
    std::vector<std::uint32_t> named;
    for (auto span = spans.begin(); span != spans.end();) {
      const PathTree::Node at_node = span->node;
      if (!named_at(spans, at_node, named)) return search.found();
      while (span != spans.end() && span->node == at_node) ++span;
      for (auto run = named.begin(); run != named.end();) {
        const auto end = std::upper_bound(run, named.end(), *run);
        if (static_cast<std::size_t>(end - run) == keyspaces_[*run].keyspace->labels.size() && offer(*run)) {
          return search.found();
        }
        run = end;
      }
    }
  }
  for (auto at : unindexed_) {
    if (((kinds >> keyspaces_[at].kind) & 1) && plainly(at)) break;
  }
  return search.found();
}

}  // namespace morvik::core::authz
