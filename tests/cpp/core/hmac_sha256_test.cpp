#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/domain_hash.hpp"
#include "core/hmac_sha256.hpp"
#include "support/cord/hex.hpp"

namespace morvik::core {
namespace {

using testing::to_hex;

constexpr Sha256Engine kMacEngines[] = {Sha256Engine::Libcrypto, Sha256Engine::Libsodium};

cord::Bytes counting_bytes(std::size_t length, std::uint8_t first) {
  cord::Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

std::string hex_mac_by(Sha256Engine engine, cord::ByteView key, std::span<const cord::ByteView> message) {
  std::array<std::uint8_t, kHmacSha256Length> mac{};
  return hmac_sha256_by(engine, key, message, mac) ? to_hex(mac) : "no mac";
}

// Keys on each side of the block length (64 bytes: longer keys are hashed
// first) and messages cut at several places, empty pieces included.
TEST(HmacSha256Test, EnginesAgreeOnKeysOfEveryKindAndMessagesInPieces) {
  const std::vector<cord::Bytes> keys = {{}, counting_bytes(4, 0x10), counting_bytes(32, 0x20),
                                         counting_bytes(64, 0x30), counting_bytes(65, 0x40), counting_bytes(131, 0x50)};
  const std::vector<cord::Bytes> messages = {{}, counting_bytes(1, 0x01), counting_bytes(50, 0x61),
                                             counting_bytes(64, 0x71), counting_bytes(200, 0x81)};
  for (const cord::Bytes& key : keys) {
    for (const cord::Bytes& message : messages) {
      const cord::ByteView whole[] = {message};
      const std::string expected = hex_mac_by(Sha256Engine::Libsodium, key, whole);
      std::array<std::uint8_t, kHmacSha256Length> chosen{};
      hmac_sha256(key, whole, chosen);
      EXPECT_EQ(to_hex(chosen), expected) << key.size() << "-byte key, " << message.size() << "-byte message";
      for (std::size_t cut = 0; cut <= message.size(); cut += message.size() / 3 + 1) {
        const cord::ByteView view(message);
        const cord::ByteView pieces[] = {{}, view.first(cut), {}, view.subspan(cut), {}};
        for (const Sha256Engine engine : kMacEngines) {
          EXPECT_EQ(hex_mac_by(engine, key, pieces), expected)
              << static_cast<int>(engine) << ": " << key.size() << "-byte key, " << message.size()
              << "-byte message cut at " << cut;
        }
      }
    }
  }
}

// The MAC of a key that is also where it is written: HKDF's expansion feeds
// each block into the next.
TEST(HmacSha256Test, MessageMayBeTheOutput) {
  const cord::Bytes key = counting_bytes(32, 0x01);
  for (const Sha256Engine engine : kMacEngines) {
    std::array<std::uint8_t, kHmacSha256Length> block{};
    const cord::Bytes original(block.begin(), block.end());
    const cord::ByteView copied[] = {original};
    std::array<std::uint8_t, kHmacSha256Length> expected{};
    ASSERT_TRUE(hmac_sha256_by(engine, key, copied, expected));
    const cord::ByteView in_place[] = {block};
    ASSERT_TRUE(hmac_sha256_by(engine, key, in_place, block));
    EXPECT_EQ(to_hex(block), to_hex(expected)) << static_cast<int>(engine);
  }
}

struct KnownMac {
  cord::Bytes key;
  std::string message;
  std::string mac_hex;
};

// RFC 4231 cases 1 to 4 and 6 (a key longer than a block), and the empty
// key, which HKDF's empty salt gives and which is the reused context's
// resting key.
std::vector<KnownMac> known_macs() {
  const auto repeated = [](std::size_t n, std::uint8_t byte) { return cord::Bytes(n, byte); };
  return {
      {repeated(20, 0x0b), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {repeated(20, 0xaa), std::string(50, '\xdd'), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {counting_bytes(25, 0x01), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {repeated(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {{}, "Hi There", "e48411262715c8370cd5e7bf8e82bef53bd53712d007f3429351843b77c7bb9b"},
  };
}

// Every call on a thread goes through one context: each answer must be its
// own key's whatever key came before, the empty key after a secret one
// included (the empty key keeps the context's key rather than setting one).
TEST(HmacSha256Test, CallsInAnyOrderGiveEachKeysOwnMac) {
  const std::vector<KnownMac> cases = known_macs();
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < cases.size(); ++i) order.push_back(i);
  for (std::size_t i = cases.size(); i-- > 0;) order.push_back(i);
  for (std::size_t i = 0; i < cases.size(); ++i) order.insert(order.end(), {i, cases.size() - 1});
  for (const std::size_t i : order) {
    const KnownMac& known = cases[i];
    const cord::ByteView message[] = {text_bytes(known.message)};
    std::array<std::uint8_t, kHmacSha256Length> mac{};
    hmac_sha256(known.key, message, mac);
    EXPECT_EQ(to_hex(mac), known.mac_hex) << "case " << i;
    for (const Sha256Engine engine : kMacEngines) {
      EXPECT_EQ(hex_mac_by(engine, known.key, message), known.mac_hex) << static_cast<int>(engine) << ", case " << i;
    }
  }
}

// libcrypto configured with no provider but the null one has no HMAC:
// libsodium's serves, with the same MACs. Run in a fresh process, since
// libcrypto reads its configuration once.
TEST(HmacSha256Test, LibsodiumServesWhenLibcryptoHasNoSha256) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto without_sha256 = [] {
    const auto config =
        std::filesystem::temp_directory_path() / ("morvik-null-provider-hmac-" + std::to_string(::getpid()) + ".cnf");
    std::ofstream(config) << "openssl_conf = init\n[init]\nproviders = providers\n"
                             "[providers]\nnull = null\n[null]\nactivate = 1\n";
    ::setenv("OPENSSL_CONF", config.c_str(), 1);
    const cord::Bytes key = counting_bytes(32, 0x01);
    const cord::Bytes message = counting_bytes(40, 0x02);
    const cord::ByteView whole[] = {message};
    std::array<std::uint8_t, kHmacSha256Length> mac{};
    const bool libcrypto_declines = !hmac_sha256_by(Sha256Engine::Libcrypto, key, whole, mac);
    hmac_sha256(key, whole, mac);
    const bool mac_right = to_hex(mac) == hex_mac_by(Sha256Engine::Libsodium, key, whole);
    std::filesystem::remove(config);
    std::fprintf(stderr, "libcrypto declines %d, mac right %d\n", libcrypto_declines, mac_right);
    std::exit(libcrypto_declines && mac_right ? 0 : 1);
  };
  EXPECT_EXIT(without_sha256(), ::testing::ExitedWithCode(0), "libcrypto declines 1, mac right 1");
}

}  // namespace
}  // namespace morvik::core
