/*
 * Reads invitations from magic-prefixed bytes, from bundle text, or from the environment.
 * from_bytes strips the magic and from_text decodes the bundle, then each hands the payload to a
 * body function. That function either decodes a full Invite into InvitationMaterial or decodes the
 * CheckedInvite mirror, whose baseline is only checked. read_invite takes exactly one source,
 * ci_invite picks it from two environment variables, and ci_identity_user derives the user from
 * the invitation's master seed.
 */
#include "frontend/invite.hpp"

#include <algorithm>
#include <cstdlib>

#include "cord/cord.hpp"
#include "crypto/secret.hpp"
#include "frontend/bundle.hpp"
#include "keychain/unlock.hpp"
#include "store/bounded_read.hpp"

namespace morvik::frontend {
namespace {

// A baseline read as a check: every test decoding it makes, nothing built.
struct CheckedBaseline {};

// An Invite whose baseline is only checked.
struct CheckedInviteV1 {
  core::SecretBytes master_seed;
  core::HashValue trusted_root;
  CheckedBaseline baseline;

  // The member pointers set the order the codec reads fields in; it must stay that of the matching
  // Invite version, or the same bytes would fail or read differently.
  static constexpr auto cord_fields() {
    return std::tuple{&CheckedInviteV1::master_seed, &CheckedInviteV1::trusted_root, &CheckedInviteV1::baseline};
  }
};
struct CheckedInviteV2 {
  core::SecretBytes master_seed;
  core::HashValue trusted_root;
  // Version 2 may omit the baseline, and carries_baseline then reports false.
  std::optional<CheckedBaseline> baseline;

  static constexpr auto cord_fields() {
    return std::tuple{&CheckedInviteV2::master_seed, &CheckedInviteV2::trusted_root, &CheckedInviteV2::baseline};
  }
};
// In the order of core::Invite's versions.
using CheckedInvite = std::variant<CheckedInviteV1, CheckedInviteV2>;

}  // namespace
}  // namespace morvik::frontend

namespace morvik::cord {

template <>
struct Codec<frontend::CheckedBaseline> {
  // Every check a RatchetBaselineV1 read makes runs over its bytes, and a failing check's error is
  // passed on unchanged; on success only an empty marker is returned, so nothing is built.
  static Result<frontend::CheckedBaseline> read(CordDeserializer& d) {
    if (auto checked = check<core::RatchetBaselineV1>(d); !checked) return fail(std::move(checked.error()));
    return frontend::CheckedBaseline{};
  }
};

}  // namespace morvik::cord

namespace morvik::frontend {
namespace {

// The canonical encoding of an Invite, taken whole.
FrontendResult<core::InvitationMaterial> decode_invite_body(cord::ByteView body) {
  auto invite = cord::deserialize<core::Invite>(body);
  if (!invite) return fail(std::move(invite.error()));
  return core::InvitationMaterial::from_invite(std::move(*invite));
}

FrontendResult<CheckedInvitation> check_invite_body(cord::ByteView body) {
  auto invite = cord::deserialize<CheckedInvite>(body);
  if (!invite) return fail(std::move(invite.error()));
  if (auto* v1 = std::get_if<CheckedInviteV1>(&*invite)) {
    // A version 1 baseline is always there, if empty.
    return CheckedInvitation{std::move(v1->master_seed), std::move(v1->trusted_root), true};
  }
  // The variant has only two alternatives, so anything that is not V1 is V2, and get cannot throw
  // here.
  auto& v2 = std::get<CheckedInviteV2>(*invite);
  return CheckedInvitation{std::move(v2.master_seed), std::move(v2.trusted_root), v2.baseline.has_value()};
}

// The payload of a binary invitation, handed to `body`.
template <class Body>
auto from_bytes(cord::ByteView bytes, Body body) -> decltype(body(bytes)) {
  // Input shorter than the magic, or not starting with it, is MalformedInvitation before any
  // decoding is tried.
  if (bytes.size() < kInviteMagic.size() || !std::equal(kInviteMagic.begin(), kInviteMagic.end(), bytes.begin())) {
    return fail(FrontendError::MalformedInvitation{});
  }
  return body(bytes.subspan(kInviteMagic.size()));
}

// The payload of an invitation text, handed to `body`.
template <class Body>
auto from_text(std::string_view text, Body body) -> decltype(body(cord::ByteView())) {
  // A text that is not a valid bundle fails with the bundle's own error, and the body is never
  // called.
  auto payload = bundle::decode(text);
  if (!payload) return fail(std::move(payload.error()));
  return body(*payload);
}

}  // namespace

FrontendResult<core::InvitationMaterial> decode_invite_bytes(cord::ByteView bytes) {
  return from_bytes(bytes, decode_invite_body);
}

FrontendResult<CheckedInvitation> check_invite_bytes(cord::ByteView bytes) {
  return from_bytes(bytes, check_invite_body);
}

FrontendResult<CheckedInvitation> check_invite_text(std::string_view text) {
  return from_text(text, check_invite_body);
}

FrontendResult<core::InvitationMaterial> read_invite(std::optional<std::string_view> text,
                                                     const std::optional<store::Path>& path) {
  // Both set or both empty are rejected alike, so a caller cannot pass text and path and have one
  // of them silently ignored.
  if (text.has_value() == path.has_value()) return fail(FrontendError::InviteFormConflict{});
  if (text) return from_text(*text, decode_invite_body);
  auto bytes = store::read_file_bounded(*path, kMaxInviteFileBytes);
  if (!bytes) return fail(FrontendError::IoAt{*path, std::move(bytes.error())});
  auto material = decode_invite_bytes(*bytes);
  // The buffer is wiped whether decoding succeeded or failed, once decoding no longer reads it.
  crypto::wipe(bytes->data(), bytes->size());  // it holds the master seed
  return material;
}

FrontendResult<std::optional<core::InvitationMaterial>> ci_invite() {
  const char* text = std::getenv(kInviteEnv);
  // The text is checked before the file variable is read, so non-UTF-8 text fails with EnvNotUtf8
  // even when both variables are set, rather than with InviteFormConflict.
  if (text && !cord::is_valid_utf8(text)) return fail(FrontendError::EnvNotUtf8{kInviteEnv});
  const char* file = std::getenv(kInviteFileEnv);
  // Neither variable set means no invitation, which is not an error.
  if (!text && !file) return std::nullopt;
  std::optional<std::string_view> given_text;
  if (text) given_text = text;
  std::optional<store::Path> given_path;
  if (file) given_path = store::Path(file);
  auto material = read_invite(given_text, given_path);
  if (!material) return fail(std::move(material.error()));
  return std::move(*material);
}

FrontendResult<std::optional<core::UserId>> ci_identity_user(const crypto::Crypto& crypto) {
  auto material = ci_invite();
  if (!material) return fail(std::move(material.error()));
  if (!*material) return std::nullopt;
  // Only the master seed is used, and the invitation's trusted_root plays no part.
  auto provider = keychain::FixedIdentityProvider::from_master_seed(crypto, (*material)->master_seed);
  if (!provider) return fail(std::move(provider.error()));
  return core::UserId{core::HashValue{provider->user_id()}};
}

}  // namespace morvik::frontend
