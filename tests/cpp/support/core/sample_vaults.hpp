#pragma once

// Whole vaults of a chosen shape and size, for the benchmarks, the tests of
// validation's work limits and the vault generator tool: an ordinary vault,
// honest organisations that validation must accept with a wide margin, and
// shapes that once made validation slow or hungry for memory out of
// proportion to their size.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "support/core/vault_factory.hpp"

namespace morvik::testing {

enum class VaultShape {
  // Users with entry points, a write grant each, a group with a shared read
  // grant, secrets written by their owners, a few deletions.
  Ordinary,
  // Records under a key no user holds whose signature bytes are ground so
  // that their record hashes agree modulo the bucket count a hash table
  // sized by the record count would use.
  GroundHashBucket,
  // A user who may only manage read grants, granting and revoking one read
  // grant after another.
  RevokedGrants,
  // Administrators each appointed by the one before, about 60 deep, so that
  // authority takes nearly every round the fixpoint allows; the last one
  // grants and revokes read grants.
  DelegationChainDeletions,
  // An administrator appointed many times over by the root, revoking all its
  // appointments but one, one after another.
  RepeatedAppointments,
  // The same with each appointment written twice: for all the records alone
  // tell, each deletion can change the authority of the signer of the next,
  // so each is applied after a computation of its own.
  DependentDeletions,
  // An administrator who gives up its appointment, is appointed again by
  // another administrator that a deletion lets in, gives it up again, and
  // so on: each deletion switches on or off the many grants it signed, so
  // the state changes by all of them at every step.
  FlipFlop,
  // The same with fewer flips: about nine tenths of the deletion work
  // limit, which the history stays below.
  FlipFlopNearLimit,
  // Groups that are all members of one group holding many grants.
  GroupsTimesGrants,
  // The smallest records there are: 16 bytes, of a kind no reader knows.
  TinyRecords,
  // A service user holding thousands of narrow write grants (exact paths
  // with `In` labels, one path told apart by label values, long prefixes)
  // that writes and deletes thousands of secrets none of them admits.
  NarrowWriteGrants,
  // A manager holding thousands of narrow manage grants who signs thousands
  // of read grants, half of them within one of its keyspaces.
  ManageGrantsTimesGrants,
  // A user in thousands of groups, each holding a write grant, writing
  // thousands of secrets none of them admits.
  FlatGroupsTimesSecrets,
  // The same with the groups nested in one long chain above the user.
  NestedGroupsTimesSecrets,
  // A service user holding write grants at every prefix length of one long
  // path, each naming a label, writing secrets deep on that path with as
  // many labels, none of which a grant admits.
  LongPathsManyLabels,
  // A group of about 200 users holding thousands of write grants at one path
  // and one label value that differ only in a second label; a member writes
  // secrets that carry the first label and miss the second.
  SecondMatcherBucket,
  // The same with grants whose label matchers all ask for an absent label,
  // each naming one of two keys that every secret written carries.
  AbsentOnlyKeyspaces,
  // A manager holding thousands of manage grants for read grants only, each
  // with a list of 65 label values, that signs write grants within them.
  LongInLists,
  // Sixteen groups holding thousands of write grants each, and about 200
  // users each in a distinct half of the groups, writing within them.
  GroupCombinations,
  // A user holding many read and manage grants of its own, which the root
  // revokes one after another, while a revocation of the user's own waits
  // at the end: each revocation changes the authority of a signer with a
  // deletion pending, so none is applied together with another.
  LoneRevocations,
  // The same with the revoked grants spread over many users, in turn.
  SpreadRevocations,
  // Administrators each appointed by the one before, about 60 deep, all
  // members of one group, each also granting a team a keyspace, beside many
  // teams that are members of that group, half of them let in by the root
  // and half by the last administrator: authority takes nearly every round
  // the fixpoint allows, and each round changes a group's grants while the
  // graph holds all the memberships.
  MembershipChain,
  // The same with each link granting the keyspace to the group the links
  // are members of, so that each round changes the grants of a group above
  // every link that signs.
  MembershipChainGrantingStaff,
  // The same with each link granting the staff a manage grant, which the
  // rounds ask: each round changes the own authority of a group above every
  // link that signs, while no membership moves.
  MembershipChainManagingStaff,
  // Lone revocations made by an administrator the root appointed, which it
  // and the holder each belong to twenty groups: every question about
  // either walks its groups.
  GroupedRevocations,

  // Honest organisations: every record one a real organisation would write.
  // Per team, environment and region a group holding write access to the
  // team's secrets with those labels (3 environments × 4 regions); about a
  // hundred records an engineer, each in a dozen of its team's groups and
  // writing within them.
  TeamEnvironmentRegion,
  // The same with 4 × 8 and 8 × 12 combinations.
  TeamEnvironmentRegionWide,
  TeamEnvironmentRegionWidest,
  // The same with a third condition: 3 environments × 4 regions × 3 tiers.
  TeamEnvironmentRegionTier,
  // Manage grants delegated to thousands of teams: the root sets up teams of
  // a lead and a teammate, an administrator it appointed gives each team a
  // manage grant over its keyspace, each lead grants the teammate read
  // access there and writes the team's secrets.
  DelegatedManageGrants,
  // The same with teams of a lead and five teammates, each granted read
  // access by the lead.
  DelegatedTeamGrants,
  // A service's write access revoked and granted again under the same key
  // at every rotation (52 a service), handed to the next engineer on call,
  // who writes the service's credential anew.
  Rotations,
  // Administrators in 100 groups lending engineers write access for a task
  // and revoking it, one grant at a time.
  AdministratorsRevoking,
  // Divisions, departments and teams as nested groups, with grants of one,
  // two and three label conditions.
  NestedDepartments,
  // As many users as a quarter of the records, each entered, given a
  // keyspace of its own and writing a secret there.
  ManyUsers,
  // A chief administrator appoints a group of IT administrators; the head
  // of IT, among them, is appointed by the root too, and gives each user a
  // home in which the user writes, and read access to two services.
  ItAdministrators,

  // Groups given manage grants one round after another: a chain of 60
  // groups each given one by a member of the one before, and a fan of
  // groups each given one by a member of a chain group, so that every round
  // groups start holding manage grants while the graph holds them all.
  ManageGrantRounds,
  // The same with administrator appointments.
  AdministratorRounds,
  // Secrets of 64 labels each, written by members of four groups whose
  // write grants name labels; as many as the file limit lets in.
  ManyLabels,
  // Lone revocations whose signers belong to a sixteenth as many groups as
  // records, each holding a manage grant.
  ManyGroupRevocations,
  // 500 write grants at one path, each on a list of 1,000 environments no
  // other grant names; services write within them.
  LongDistinctInLists,
  // Two writers write every secret of their keyspace at one counter, each
  // a value of its own: every secret is a conflict to report.
  WriterConflicts,
  // The root grants each of as many users as records a keyspace of its
  // own, users no record enters: the vault names a principal a record.
  GranteesWithoutRecords,
  // An administrator and the root write each grant at one counter, each
  // on a keyspace of its own: every grant is a conflict to report.
  GrantConflicts,
};

inline constexpr std::array kVaultShapes{VaultShape::Ordinary,
                                         VaultShape::GroundHashBucket,
                                         VaultShape::RevokedGrants,
                                         VaultShape::DelegationChainDeletions,
                                         VaultShape::RepeatedAppointments,
                                         VaultShape::DependentDeletions,
                                         VaultShape::FlipFlop,
                                         VaultShape::FlipFlopNearLimit,
                                         VaultShape::GroupsTimesGrants,
                                         VaultShape::TinyRecords,
                                         VaultShape::NarrowWriteGrants,
                                         VaultShape::ManageGrantsTimesGrants,
                                         VaultShape::FlatGroupsTimesSecrets,
                                         VaultShape::NestedGroupsTimesSecrets,
                                         VaultShape::LongPathsManyLabels,
                                         VaultShape::SecondMatcherBucket,
                                         VaultShape::AbsentOnlyKeyspaces,
                                         VaultShape::LongInLists,
                                         VaultShape::GroupCombinations,
                                         VaultShape::LoneRevocations,
                                         VaultShape::SpreadRevocations,
                                         VaultShape::MembershipChain,
                                         VaultShape::MembershipChainGrantingStaff,
                                         VaultShape::MembershipChainManagingStaff,
                                         VaultShape::GroupedRevocations,
                                         VaultShape::TeamEnvironmentRegion,
                                         VaultShape::TeamEnvironmentRegionWide,
                                         VaultShape::TeamEnvironmentRegionWidest,
                                         VaultShape::TeamEnvironmentRegionTier,
                                         VaultShape::DelegatedManageGrants,
                                         VaultShape::DelegatedTeamGrants,
                                         VaultShape::Rotations,
                                         VaultShape::AdministratorsRevoking,
                                         VaultShape::NestedDepartments,
                                         VaultShape::ManyUsers,
                                         VaultShape::ItAdministrators,
                                         VaultShape::ManageGrantRounds,
                                         VaultShape::AdministratorRounds,
                                         VaultShape::ManyLabels,
                                         VaultShape::ManyGroupRevocations,
                                         VaultShape::LongDistinctInLists,
                                         VaultShape::WriterConflicts,
                                         VaultShape::GranteesWithoutRecords,
                                         VaultShape::GrantConflicts};

// The honest organisations among them.
inline constexpr std::array kHonestShapes{VaultShape::TeamEnvironmentRegion,     VaultShape::TeamEnvironmentRegionWide,
                                          VaultShape::TeamEnvironmentRegionWidest, VaultShape::TeamEnvironmentRegionTier,
                                          VaultShape::DelegatedManageGrants,     VaultShape::DelegatedTeamGrants,
                                          VaultShape::Rotations,                 VaultShape::AdministratorsRevoking,
                                          VaultShape::NestedDepartments,         VaultShape::ManyUsers,
                                          VaultShape::ItAdministrators};

std::string_view shape_name(VaultShape shape);
std::optional<VaultShape> shape_named(std::string_view name);

// A vault of that shape with about `records` records.
TestVault sample_vault(VaultShape shape, std::size_t records);

// The shapes and sizes a benchmark's arguments name: shape names, and
// numbers of records (the `defaults`, and 1,000 and 10,000 records, when
// none is named). Any other argument must be a flag `take_flag` takes; one
// it does not is reported, and none is answered.
struct ShapeRun {
  std::vector<VaultShape> shapes;
  std::vector<std::size_t> sizes;
};
std::optional<ShapeRun> shape_run(int argc, char** argv, const std::function<bool(std::string_view)>& take_flag,
                                  std::span<const VaultShape> defaults = kVaultShapes);

// The secret the root writes to measure what one write into a vault of that
// shape costs: where the shape heaps what a write consults.
core::SecretSelectorV1 write_target(VaultShape shape);

}  // namespace morvik::testing
