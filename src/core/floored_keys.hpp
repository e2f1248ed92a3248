#pragma once

// Which records a set of rollback floors sets aside, asked of every record
// of a vault. The floors' four-byte key prefixes lie in one sorted array
// (keys in order give their prefixes in order), and whole keys are compared
// only among floors whose prefix a record's matches: a tree of keys compared
// identifiers behind pointers at every level, and a file rolled back past
// every key floors every key.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/verified_record.hpp"

namespace morvik::core {

class FlooredKeys {
 public:
  explicit FlooredKeys(const RollbackFloors& floors);

  // The place of the record's key among the floors, in key order; none when
  // no floor holds it.
  std::optional<std::size_t> place(const VerifiedRecord& record) const;
  // Most readers have no floors: they are told so without a call.
  bool contains(const VerifiedRecord& record) const { return !prefixes_.empty() && place(record).has_value(); }

 private:
  std::vector<std::uint32_t> prefixes_;
  std::vector<const RecordKey*> keys_;
};

}  // namespace morvik::core
