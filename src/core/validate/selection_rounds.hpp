#pragma once

// The authority fixpoint as repeated rounds reach it, each round resolving
// again only the keys it can change. A record's chance in a round reads its
// signer's authority from the round before, whether the users and groups it
// names are live, and the applied deletions; a key none of whose records
// saw one of these change keeps its outcome. A chain of administrators
// appointing one another then costs what each link adds rather than a
// round over every record per link. A signer's own grants answer apart
// from its groups': the graph of groups and memberships is made again only
// when a member below a membership that changed asks it, a group whose
// grants changed only has its own authority replaced in it, and the whole
// graph is made once, at the end, so that a link's appointment, or a grant
// to a group, does not make every membership's part of the graph again:
// from the graph of the groups, given the users' entries, when that holds
// the last round's memberships. The rounds know each user and group by
// the number of its key (round_principals.hpp), numbered once for every
// computation of a resolution.

#include <vector>

#include "core/validate/applied_deletions.hpp"
#include "core/validate/effective.hpp"
#include "core/validate/round_principals.hpp"

namespace morvik::core::validate {

struct SettledSelection {
  SelectedAuthorizedRecords selection;
  // What the last round's selection confers.
  AuthorityGraph authorities;
  // False when the rounds ran out first.
  bool converged = false;
  // The rounds after the first took more work than the vault's size allows,
  // and stopped.
  bool work_limit_exceeded = false;
};

// The selection and authority after the same rounds that resolving every
// key in every round would take, and the same outcome; with `trace`, what
// the rounds did. `principals` are numbered for these inputs and this root.
SettledSelection settle_selection(const EffectiveInputs& inputs, const RoundPrincipals& principals,
                                  const UserRecordV1& root_user, const AppliedDeletions& applied_deletions,
                                  RoundsTrace* trace = nullptr);

}  // namespace morvik::core::validate
