/*
 * Opens a vault's unlocked session by the road an AuthInner names: the keychain, with a passphrase
 * given or prompted for on stdin; invitation material given directly; or invitation material named
 * by environment variables. The invitation roads check an input once and keep the checked form on
 * the auth object (invite.checked, env.last), so a later open with the same input skips the check.
 * Every road ends in promote or open_with_checked_invite. Each failure becomes an exception
 * description through py_err or identity_error.
 */
#include "python/vault_open.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/overloaded.hpp"
#include "crypto/identity.hpp"
#include "frontend/cli_user.hpp"
#include "frontend/invite.hpp"
#include "frontend/render.hpp"
#include "keychain/files.hpp"
#include "keychain/passphrase.hpp"
#include "keychain/unlock.hpp"
#include "ops/invite_bootstrap.hpp"
#include "python/convert.hpp"
#include "python/exceptions.hpp"
#include "python/vault_object.hpp"
#include "store/bounded_read.hpp"

namespace morvik::python {
namespace {

using frontend::py_err;

// Used only for environment setup problems, such as which variables are set or an unreadable file,
// as opposed to errors from the session layer.
std::unexpected<ExceptionDescription> identity_error(std::string message) {
  return fail(ExceptionDescription{ExceptionClass::IdentityError, std::move(message)});
}

// Built again on each call from kKeyUsePurpose. The same purpose goes to ensure_promotable and to
// promote, so the check and the unlock agree.
keychain::KeyUsePurpose key_use_purpose() { return keychain::key_use_purpose::Custom{std::string(kKeyUsePurpose)}; }

// A template so one body serves both keychain types built below: the interactive stdin one and the
// one holding a given passphrase.
template <class Keychain>
OpenResult promote(ops::LockedSession session, const Keychain& keychain, const frontend::CliUser& user) {
  auto unlocked =
      ops::UnlockedSession::promote(std::move(session), kCrypto, keychain, user.user.user_id, key_use_purpose());
  if (!unlocked) return fail(py_err(unlocked.error()));
  return std::move(*unlocked);
}

// The order matters: the vault is loaded and found promotable before any user lookup or keychain
// setup, so the keychain is only built once a user has resolved.
OpenResult open_with_keychain(const store::WorkspacePaths& paths, const auth_inner::Keychain& auth) {
  auto session = ops::LockedSession::load(paths, kCrypto);
  if (!session) return fail(py_err(session.error()));
  // A refused vault's state may hold no user at all: the lookup would
  // report that instead of why the vault was refused.
  if (auto promotable = ops::UnlockedSession::ensure_promotable(*session, key_use_purpose()); !promotable) {
    return fail(py_err(promotable.error()));
  }
  std::optional<std::string_view> reference;
  if (auth.user) reference = *auth.user;
  auto user = frontend::resolve_cli_user_ref_with_report(session->report, kCrypto, reference);
  if (!user) return fail(py_err(user.error()));
  // Without a passphrase, the default interactive keychain reads it from stdin.
  if (!auth.passphrase) {
    auto keychain = keychain::AutoKeychain<keychain::StdinPassphraseProvider>::default_interactive();
    if (!keychain) return fail(py_err(keychain.error()));
    return promote(std::move(*session), *keychain, *user);
  }
  auto base = keychain::default_keychain_dir();
  if (!base) return fail(py_err(base.error()));
  // Holds its own wiping copy of the passphrase, dropped with this frame.
  const keychain::AutoKeychain keychain(std::move(*base),
                                        keychain::StaticPassphraseProvider(text_of(*auth.passphrase)));
  return promote(std::move(*session), keychain, *user);
}

// A variable's value; none when it is unset. A name that no variable can
// have (holding "=" or a zero character) names none, rather than a
// shorter name or part of another variable's value.
const char* environment_value(const std::string& name) {
  // The set is built with an explicit length of 2: a string_view of the literal alone would stop
  // at its zero byte and hold only "=".
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos) return nullptr;
  return std::getenv(name.c_str());
}

frontend::FrontendResult<frontend::CheckedInvitation> check_invite(const InviteInput& input) {
  return std::visit(core::Overloaded{
                        [](const invite_input::Text& text) { return frontend::check_invite_text(text.text()); },
                        [](const invite_input::Bytes& bytes) { return frontend::check_invite_bytes(bytes.bytes()); },
                    },
                    input);
}

// Whether two inputs hold the same bytes in the same form.
bool same_input(const InviteInput& a, const InviteInput& b) {
  // Different alternatives are never the same, even with equal bytes. Text set in the variable and
  // the same bytes read from a file are checked separately.
  if (a.index() != b.index()) return false;
  if (const auto* text = std::get_if<invite_input::Text>(&a)) {
    return text->text() == std::get<invite_input::Text>(b).text();
  }
  return std::ranges::equal(std::get<invite_input::Bytes>(a).bytes(), std::get<invite_input::Bytes>(b).bytes());
}

// The invitation the environment gave, checked unless it is the one the
// last open read from it: keyed on its bytes, which is all its check sees.
OpenResult open_with_env_invite(const store::WorkspacePaths& paths, const auth_inner::Env& env, InviteInput input) {
  // env.last is reset before the check, so a failing check leaves no stale entry behind.
  if (!env.last || !same_input(env.last->input, input)) {
    env.last.reset();
    auto checked = check_invite(input);
    if (!checked) return fail(py_err(checked.error()));
    env.last.emplace(std::move(input), std::move(*checked));
  }
  // Reads from env.last->input, because the argument has been moved into the cache.
  return open_with_checked_invite(paths, env.last->input, *env.last->checked);
}

OpenResult open_with_env(const store::WorkspacePaths& paths, const auth_inner::Env& env) {
  const char* text = environment_value(env.invite);
  // Text that is not valid UTF-8 counts as unset. If the file variable is also set, the file is
  // used; otherwise the "neither is set" error follows.
  if (text && !cord::is_valid_utf8(text)) text = nullptr;
  const char* file = environment_value(env.invite_file);
  // Exactly one of the two variables must be set; both set is refused below.
  if (!text && !file) return identity_error("neither " + env.invite + " nor " + env.invite_file + " is set");
  if (text && file) return identity_error("set only one of " + env.invite + " or " + env.invite_file);
  if (text) {
    const std::string_view value(text);
    return open_with_env_invite(paths, env, invite_input::Text{crypto::SecretBytes(value.begin(), value.end())});
  }
  const store::Path path(file);
  // Bounded by kMaxInviteFileBytes, so a large file fails here instead of being read whole.
  auto bytes = store::read_file_bounded(path, frontend::kMaxInviteFileBytes);
  if (!bytes) return identity_error("failed to read " + path.display() + ": " + bytes.error().text);
  // The bytes are copied into SecretBytes before the plain buffer is wiped.
  InviteInput input = invite_input::Bytes{crypto::SecretBytes(bytes->begin(), bytes->end())};
  crypto::wipe(bytes->data(), bytes->size());  // it holds the master seed
  *bytes = cord::Bytes();                      // and is not held through the open
  return open_with_env_invite(paths, env, std::move(input));
}

// The baseline of an input that checked, decoded whole again: the input
// does not change, so neither does what decoding it gives.
cord::Result<std::vector<core::RatchetRecordV1>> baseline_of(const InviteInput& input) {
  // Text goes through read_invite with no second argument; bytes go through decode_invite_bytes.
  auto material = std::visit(core::Overloaded{
                                 [](const invite_input::Text& text) {
                                   return frontend::read_invite(text.text(), std::nullopt);
                                 },
                                 [](const invite_input::Bytes& bytes) {
                                   return frontend::decode_invite_bytes(bytes.bytes());
                                 },
                             },
                             input);
  if (!material) {
    // Cord errors pass through as they are; any other frontend error becomes a validation error
    // carrying its message.
    if (const auto* cord_error = material.error().as<frontend::FrontendError::Cord>()) {
      return cord::fail(cord_error->error);
    }
    return cord::fail(cord::CordError::validation(material.error().message()));
  }
  // An invitation without a baseline yields an empty list rather than an error.
  return std::move(material->baseline).value_or(std::vector<core::RatchetRecordV1>());
}

}  // namespace

store::WorkspacePaths workspace_paths(std::string_view path) {
  // For the path "x", the vault file is "x/vault.cord".
  auto paths = store::WorkspacePaths::from_vault_path(store::Path(path).join("vault.cord"));
  // Without a current directory a relative path names nothing at all.
  if (auto cwd = store::current_directory()) return paths.anchored_at(*cwd);
  return paths;
}

OpenResult open_session(const store::WorkspacePaths& paths, const AuthInner& auth) {
  return std::visit(core::Overloaded{
                        [&](const auth_inner::Keychain& keychain) { return open_with_keychain(paths, keychain); },
                        [&](const auth_inner::Invite& invite) -> OpenResult {
                          // The first open stores the checked form on the shared auth object;
                          // later opens with it reuse that form without checking again.
                          if (!invite.checked) {
                            auto checked = check_invite(invite.input);
                            if (!checked) return fail(py_err(checked.error()));
                            invite.checked = std::move(*checked);
                          }
                          return open_with_checked_invite(paths, invite.input, *invite.checked);
                        },
                        [&](const auth_inner::Env& env) { return open_with_env(paths, env); },
                    },
                    auth);
}

OpenResult open_with_checked_invite(const store::WorkspacePaths& paths, const InviteInput& input,
                                    const frontend::CheckedInvitation& checked) {
  ops::InvitationTrust::Baseline baseline;
  // Only set when the invitation carries a baseline. The closure holds `input` by reference, which
  // is valid because load_with_invite runs within this call.
  if (checked.carries_baseline) baseline = [&input] { return baseline_of(input); };
  auto session = ops::load_with_invite(paths, kCrypto, {checked.master_seed, checked.trusted_root, baseline});
  if (!session) return fail(py_err(session.error()));
  // The identity comes from the same master seed the load was given.
  auto identity = crypto::Identity::from_master_seed(kCrypto, checked.master_seed);
  if (!identity) return fail(py_err(identity.error()));
  auto unlocked = ops::UnlockedSession::with_identity(std::move(*session), kCrypto, std::move(*identity));
  if (!unlocked) return fail(py_err(unlocked.error()));
  return std::move(*unlocked);
}

std::optional<ExceptionDescription> conflict_refusal(const ops::UnlockedSession& session) {
  const std::size_t count = session.state().conflicts.size();
  // Zero conflicts means no refusal. Otherwise the count is rendered through count_noun in the
  // message.
  if (count == 0) return std::nullopt;
  return ExceptionDescription{ExceptionClass::ConflictError,
                              "vault has " + frontend::render::count_noun(count, "unresolved conflict") +
                                  "; resolve them before using the Morvik Python SDK"};
}

}  // namespace morvik::python
