// The codecs of the record model, compiled here once instead of in every
// file that reads or writes records.

#include "core/invitations.hpp"
#include "core/payloads.hpp"
#include "core/ratchet_records.hpp"
#include "core/records.hpp"
#include "core/selectors.hpp"
#include "cord/one_pass.hpp"
#include "cord/recently_decoded.hpp"

MORVIK_CORD_DEFINE_CODEC(morvik::core::SecretSelectorV1)
MORVIK_CORD_DEFINE_CODEC(morvik::core::KeyspaceSelectorV1)
MORVIK_CORD_DEFINE_CODEC(morvik::core::GrantPermissionV1)
MORVIK_CORD_DEFINE_CODEC(morvik::core::RatchetRecordV1)
MORVIK_CORD_DEFINE_CODEC(morvik::core::SealedPayloadV1)
MORVIK_CORD_DEFINE_CODEC(morvik::core::SecretValueV1)
MORVIK_CORD_DEFINE_CODEC(morvik::core::Invite)
MORVIK_CORD_DEFINE_CODEC(morvik::core::RecordBodyV1)
MORVIK_CORD_DEFINE_CODEC(morvik::cord::Evolving<morvik::core::RecordBodyV1>)

morvik::cord::Status morvik::cord::Codec<morvik::core::VaultRecordV1>::write(CordSerializer s,
                                                                          const morvik::core::VaultRecordV1& v) {
  return DefaultCodec<morvik::core::VaultRecordV1>::write(s, v);
}

namespace {

// A value read in one pass where that pass accepts it; the generic codec
// reads whatever it declines, and so gives every error. The one pass counts
// no nesting: it declines where the value's own fields would pass the limit,
// and an evolving payload starts a count of its own, which none comes near.
template <class T>
morvik::cord::Result<T> read_in_one_pass_or_generic(morvik::cord::CordDeserializer& d) {
  using namespace morvik::cord;
  if (d.depth() + 2 <= kMaxDepth) {
    T value;
    if (const auto taken = read_in_one_pass(d.remaining(), value)) {
      (void)d.read_bytes(*taken);
      return value;
    }
  }
  return DefaultCodec<T>::read(d);
}

}  // namespace

morvik::cord::Status morvik::cord::Codec<morvik::cord::Evolving<morvik::core::RatchetRecordV1>>::write(
    CordSerializer s, const Evolving<morvik::core::RatchetRecordV1>& v) {
  return DefaultCodec<Evolving<morvik::core::RatchetRecordV1>>::write(s, v);
}

// A ratchet file holds a record for every key of its vault and is read on
// every open: in one pass, as the vault's records are.
morvik::cord::Result<morvik::cord::Evolving<morvik::core::RatchetRecordV1>>
morvik::cord::Codec<morvik::cord::Evolving<morvik::core::RatchetRecordV1>>::read(CordDeserializer& d) {
  return read_in_one_pass_or_generic<Evolving<morvik::core::RatchetRecordV1>>(d);
}

// Nearly every record of a vault is signed by one of a few keys: decoded,
// each key is held once however many records it signs.
morvik::cord::Result<morvik::core::VaultRecordV1> morvik::cord::Codec<morvik::core::VaultRecordV1>::read(
    CordDeserializer& d) {
  auto record = read_in_one_pass_or_generic<morvik::core::VaultRecordV1>(d);
  if (record) {
    thread_local RecentlyDecoded signing_keys;
    record->signing_public_key = signing_keys.share(std::move(record->signing_public_key));
  }
  return record;
}

MORVIK_CORD_DEFINE_CODEC(morvik::core::VaultStore)
