#pragma once

// A hash of a principal for the tables that number the principals a
// resolution meets: identifiers are hashes, whose leading bytes spread them
// well enough.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/ids.hpp"

namespace morvik::core::validate {

struct PrincipalHash {
  std::size_t operator()(const PrincipalRefV1& principal) const {
    const auto& bytes =
        std::visit([](const auto& id) -> const cord::CompactBytes& { return id.hash.bytes; }, principal);
    std::uint64_t leading = 0;
    std::memcpy(&leading, bytes.data(), std::min<std::size_t>(bytes.size(), sizeof leading));
    return static_cast<std::size_t>(leading ^ principal.index());
  }
};

}  // namespace morvik::core::validate
