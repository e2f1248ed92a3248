#include "core/floored_keys.hpp"

#include <algorithm>

namespace morvik::core {

FlooredKeys::FlooredKeys(const RollbackFloors& floors) {
  prefixes_.reserve(floors.size());
  keys_.reserve(floors.size());
  for (const auto& [key, remembered] : floors) {
    prefixes_.push_back(record_key_prefix(key));
    keys_.push_back(&key);
  }
}

std::optional<std::size_t> FlooredKeys::place(const VerifiedRecord& record) const {
  const auto [first, last] = std::equal_range(prefixes_.begin(), prefixes_.end(), record.key_prefix);
  if (first == last) return std::nullopt;
  // Keys that share a prefix are searched too: identifiers can be chosen
  // to share their first bits.
  const auto begin = keys_.begin() + (first - prefixes_.begin());
  const auto end = keys_.begin() + (last - prefixes_.begin());
  const auto at =
      std::lower_bound(begin, end, &record.key, [](const RecordKey* a, const RecordKey* b) { return *a < *b; });
  if (at == end || **at != record.key) return std::nullopt;
  return static_cast<std::size_t>(at - keys_.begin());
}

}  // namespace morvik::core
