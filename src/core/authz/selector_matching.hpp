#pragma once

// Which secrets a keyspace covers, and whether one keyspace covers all that
// another does. Segments, label keys and values compare as exact bytes.

#include <cstdint>
#include <vector>

#include "core/selectors.hpp"

namespace morvik::core::authz {

// Whether a path matcher admits the secret's path.
bool tuple_matches(const TupleMatcherV1& matcher, const std::vector<cord::CompactText>& tuple);

// Whether a label matcher admits `label`, the secret's first label with the
// matcher's key, if any; `in_ascending` whether the values of an `In`
// matcher ascend.
bool label_matches(const KeyspaceLabelMatcherV1& matcher, const SecretLabelV1* label, bool in_ascending);

// Whether the secret lies in the keyspace.
bool selector_matches(const KeyspaceSelectorV1& keyspace, const SecretSelectorV1& secret);

// The same answer for a keyspace whose shape the structural checks accept,
// told whether the secret's labels ascend: nothing the checks guarantee is
// checked again, and `In` values are searched by halves.
bool canonical_selector_matches(const KeyspaceSelectorV1& keyspace, const SecretSelectorV1& secret,
                                bool labels_ascending);

// Whether every secret `inner` can match, `outer` matches too. Judged on the
// matchers' forms, not on the secrets that exist.
bool selector_subsumes(const KeyspaceSelectorV1& outer, const KeyspaceSelectorV1& inner);

// The same answer for an outer keyspace whose shape the structural checks
// accept, told whether the inner's label matchers ascend: `In` values are
// searched by halves, and the inner's matchers too when they ascend. Adds to
// `compared` how many of the inner's `In` values it compared, the part of
// its work that long lists make large.
bool canonical_selector_subsumes(const KeyspaceSelectorV1& outer, const KeyspaceSelectorV1& inner,
                                 bool inner_ascending, std::uint64_t& compared);

}  // namespace morvik::core::authz
