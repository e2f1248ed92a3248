#pragma once

// What applying deletions can change in a computed state, bounded from the
// records alone, so that deletions which cannot change whether any other
// deletion qualifies are applied together under one computation.
//
// A deletion competes in its own key. A key whose outcome may change can
// change the principal it makes live or links (the user or group of its
// slot, a membership's member, the grantee of an appointment or manage
// grant: read and write keyspaces decide nothing a deletion or a round
// asks); a principal whose authority may change can change the eligibility
// of every record it signed, and passes the change to its members; a user
// or group whose liveness may change can change the eligibility of the
// memberships naming it and of the grants to it. Nothing else feeds the
// computation, and every round of it reads only these, so everything
// outside the marked keys and principals comes out the same in every
// round, hence in the state, whatever subset of the marked deletions is
// applied.
//
// A grant leaves its grantee's authority as it stands when another grant
// gives the grantee the same permission in every round it could: a root's
// grant alone in its key, which stands whenever the grantee is live and
// changes only with that liveness, which marks the grantee anyway. An
// administrator the root appointed twice over then revokes one appointment
// after another under one computation.

#include <cstdint>
#include <span>
#include <vector>

#include "core/flat_lists.hpp"
#include "core/validate/effective.hpp"
#include "core/validate/named_principals.hpp"

namespace morvik::core::validate {

class DeletionEffects {
 public:
  // `deletions` are the user, group and grant deletions the pass considers,
  // by their rank, all of them pending at first, all numbered among
  // `principals`.
  DeletionEffects(const EffectiveInputs& inputs, const NamedPrincipals& principals, const UserId& root,
                  const std::vector<const VerifiedRecord*>& deletions);

  // Marks what applying the deletion of that rank can change, on top of the
  // marks already made. Answers false and leaves the marks as they were
  // when the change could reach what decides whether a pending deletion
  // qualifies: the authority of its signer or, for a grant deletion, the
  // grant it names.
  bool try_add(std::size_t deletion);

  // The deletion is applied: it is pending no more.
  void applied(std::size_t deletion);
  // Forgets every mark, once the state has been computed again.
  void clear_marks();

  // The keys and principals the marking has visited, over every attempt.
  std::uint64_t work() const { return work_; }

 private:
  using Index = std::uint32_t;
  static constexpr Index kNone = UINT32_MAX;

  // What linking the records gathers: the entries of the lists per
  // principal.
  struct Linking {
    explicit Linking(std::size_t principals) : liveness_readers(principals), signed_keys(principals), members(principals) {}
    FlatLists<Index>::Entries liveness_readers;
    FlatLists<Index>::Entries signed_keys;
    FlatLists<Index>::Entries members;
  };
  // What a record of the key links: its signer to the key, and the
  // principals it makes live or links to the key.
  void link_record(Index key, const VerifiedRecord& record, Linking& linking);
  // Lists the grantee of each appointment and manage grant, per key.
  void link_grantees(const EffectiveInputs& inputs, const UserId& root);
  void list_deletion(const EffectiveInputs& inputs, const UserId& root, const VerifiedRecord& deletion);

  const NamedPrincipals& principals_;
  // A grant's grantee, and whether another grant gives the grantee the
  // same permission whatever becomes of this one.
  struct Grantee {
    Index principal;
    bool covered;
  };
  std::span<const Index> subjects(Index key) const {
    return subjects_[key];
  }
  std::span<const Grantee> grantees(Index key) const {
    return grantees_[key];
  }

  // Per key (its position among the inputs' keys): the principals it makes
  // live or links, and the grantees of its appointments and manage grants,
  // in flat lists (a vector per key would cost more than the few it holds).
  FlatLists<Index> subjects_;
  FlatLists<Grantee> grantees_;
  // Per principal: the keys whose eligibility reads its liveness, the keys
  // of the records it signed, and its members.
  FlatLists<Index> liveness_readers_;
  FlatLists<Index> signed_;
  FlatLists<Index> members_;
  Index root_ = 0;

  // Per deletion: its key, none when the computation never takes it into
  // account (one under a floor, or one of the root user, who stays live
  // whatever), and its signer.
  std::vector<Index> deletion_key_;
  std::vector<Index> deletion_signer_;
  std::vector<bool> grant_deletion_;
  // Pending deletions per signer, and grant deletions per key.
  std::vector<std::uint32_t> pending_signed_;
  std::vector<std::uint32_t> pending_grant_deletions_;

  std::vector<bool> touched_;
  std::vector<bool> affected_;
  std::vector<Index> marked_keys_;
  std::vector<Index> marked_principals_;
  // Marks of the current attempt, undone when it fails.
  std::vector<Index> new_keys_;
  std::vector<Index> new_principals_;
  // The stack of the spreading: (is a key, index).
  std::vector<std::pair<bool, Index>> spreading_;
  std::uint64_t work_ = 0;
};

}  // namespace morvik::core::validate
