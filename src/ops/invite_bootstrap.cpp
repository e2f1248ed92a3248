#include "ops/invite_bootstrap.hpp"

#include "crypto/identity.hpp"
#include "ops/transaction.hpp"
#include "ops/trust.hpp"
#include "ops/validation.hpp"
#include "ops/vault_read.hpp"
#include "store/ratchet_file.hpp"
#include "store/state_locks.hpp"

namespace morvik::ops {

core::ratchet::Ratchet seed_ratchet_from_baseline(const core::HashValue& root,
                                                  const std::vector<core::RatchetRecordV1>& baseline) {
  core::ratchet::Ratchet ratchet(root);
  ratchet.absorb_records(baseline);
  return ratchet;
}

InvitationTrust::InvitationTrust(core::InvitationMaterial material)
    : master_seed(std::move(material.master_seed)), trusted_root(std::move(material.trusted_root)) {
  if (!material.baseline) return;
  // Shared, as a function object is copied; taken out by the one bootstrap
  // that asks for it.
  auto records = std::make_shared<std::vector<core::RatchetRecordV1>>(std::move(*material.baseline));
  baseline = [records]() -> cord::Result<std::vector<core::RatchetRecordV1>> { return std::move(*records); };
}

OpsResult<void> ensure_ratchet_from_invite(const store::WorkspacePaths& paths, const crypto::Crypto& crypto,
                                           const InvitationTrust& invitation) {
  auto identity = crypto::Identity::from_master_seed(crypto, invitation.master_seed);
  if (!identity) return fail(std::move(identity.error()));
  // A machine that already has the ratchet needs nothing from the
  // invitation, and the vault is not read for it: the load that follows
  // reads it, and refuses a vault of another root. A ratchet file is only
  // ever replaced whole, so it is looked for without the lock.
  auto present = store::ratchet_exists_for_root(paths, invitation.trusted_root);
  if (!present) return fail(std::move(present.error()));
  if (*present) return {};
  auto records = read_decoded_vault(paths, crypto);
  if (!records) return fail(std::move(records.error()));
  auto root = trusted_root_candidate(*records, crypto);
  if (!root) return fail(std::move(root.error()));
  if (*root != invitation.trusted_root) return fail(OpsError::InviteRootMismatch{});

  auto lock = store::acquire_root_state_lock(paths, *root);
  if (!lock) return fail(std::move(lock.error()));
  // A machine that already has the ratchet needs nothing from the
  // invitation. This comes before the journal check: a journal that a killed
  // commit left behind is completed by the load that follows, and refusing
  // here would keep every later invitation from getting that far.
  auto existing = store::ratchet_exists_for_root(paths, *root);
  if (!existing) return fail(std::move(existing.error()));
  if (*existing) return {};
  if (auto gate = ensure_no_pending_transaction_locked(paths, *root, crypto); !gate) return gate;

  if (!invitation.baseline) return fail(OpsError::InviteBaselineRequired{});
  core::ratchet::Ratchet ratchet(*root);
  {
    // As large as the ratchet, and no longer needed once folded in.
    auto baseline = invitation.baseline();
    if (!baseline) return fail(core::CoreError::cord(std::move(baseline.error())));
    ratchet = seed_ratchet_from_baseline(*root, *baseline);
  }
  {
    // The records and their state go before the ratchet is written.
    const core::validate::RecordSet taken = std::move(*records);
    auto report = validate_records(taken, ratchet, crypto, {});
    if (!report) return fail(std::move(report.error()));
    if (has_suspected_rollback(*report)) return fail(OpsError::RolledBackPastBaseline{});
    if (!report->issues.empty()) return fail(OpsError::ValidationFailed{report->issues});
    if (!report->state.users.contains(identity->user_id)) {
      return fail(OpsError::ClaimedIdentityNotMember{identity->user_id});
    }
    ratchet.apply_update(report->ratchet_update);
  }
  if (auto written = store::write_ratchet_atomic(paths, ratchet); !written) return fail(std::move(written.error()));
  return {};
}

OpsResult<LockedSession> load_with_invite(const store::WorkspacePaths& paths, const crypto::Crypto& crypto,
                                          const InvitationTrust& invitation) {
  if (auto seeded = ensure_ratchet_from_invite(paths, crypto, invitation); !seeded) {
    return fail(std::move(seeded.error()));
  }
  return LockedSession::load(paths, crypto, invitation.trusted_root);
}

}  // namespace morvik::ops
