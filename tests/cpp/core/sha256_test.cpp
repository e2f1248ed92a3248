/*
 * Checks that both SHA-256 engines, libcrypto and libsodium, give the published digests and agree
 * with libsodium's one-shot crypto_hash_sha256 on random data, however the input is cut into
 * pieces. The same agreement is checked for the engine-less sha256 call and for Sha256Stream fed
 * piece by piece. It also checks which engine sha256_engine reports: libcrypto normally, and
 * libsodium in a child process whose OpenSSL configuration activates only the null provider.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/sha256.hpp"
#include "support/cord/hex.hpp"

namespace morvik::core {
namespace {

using testing::to_hex;

// Every engine test loops over this array, so each entry is held to the same answers.
constexpr Sha256Engine kEngines[] = {Sha256Engine::Libcrypto, Sha256Engine::Libsodium};

// The view points into the string's own storage without copying, so it is valid only while that
// string lives.
cord::ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An empty result becomes "no digest", which never equals a 64-character hex digest, so a
// declining engine fails the comparison instead of dereferencing an empty result.
std::string hex_digest(Sha256Engine engine, std::span<const cord::ByteView> pieces) {
  const auto digest = sha256_by(engine, pieces);
  return digest ? to_hex(*digest) : "no digest";
}

struct KnownAnswer {
  std::string message;
  std::string digest;
};

// The FIPS 180-4 examples, the empty message, the two-block example of the
// NIST test vectors and one million times "a".
const std::vector<KnownAnswer>& known_answers() {
  // Built once on first call and kept for the process. Tests index it by position, with [1] being
  // "abc" and [4] the million "a", so reordering entries breaks them.
  static const std::vector<KnownAnswer> answers{
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
       "rstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return answers;
}

TEST(Sha256Test, BothEnginesGiveThePublishedDigests) {
  for (const Sha256Engine engine : kEngines) {
    for (const auto& [message, digest] : known_answers()) {
      // Each message is passed as a single piece, which tests the engines apart from how they join
      // pieces.
      const cord::ByteView whole[] = {bytes_of(message)};
      // The message is logged by its length, since the million-byte message would swamp the
      // output.
      EXPECT_EQ(hex_digest(engine, whole), digest) << static_cast<int>(engine) << " over " << message.size();
    }
  }
}

TEST(Sha256Test, PiecesHashAsTheirConcatenation) {
  // "abc" split at every place, with empty pieces around and between.
  const std::string expected = known_answers()[1].digest;
  for (const Sha256Engine engine : kEngines) {
    // The cut runs from 0 to 3 inclusive, so all of "abc" lands in one piece at either end; for
    // example, cut 1 gives "a" and "bc" among three empty views.
    for (std::size_t cut = 0; cut <= 3; ++cut) {
      const std::string_view abc = "abc";
      const cord::ByteView pieces[] = {{}, bytes_of(abc.substr(0, cut)), {}, bytes_of(abc.substr(cut)), {}};
      EXPECT_EQ(hex_digest(engine, pieces), expected) << static_cast<int>(engine) << " cut at " << cut;
    }
    // One million "a" in 1000-byte pieces: many calls, none block-aligned.
    const std::string thousand(1000, 'a');
    // 1000 views of the same buffer; 1000 mod 64 is 40, so piece boundaries drift across the
    // 64-byte SHA-256 blocks instead of lining up with them.
    const std::vector<cord::ByteView> million(1000, bytes_of(thousand));
    EXPECT_EQ(hex_digest(engine, million), known_answers()[4].digest) << static_cast<int>(engine);
  }
}

TEST(Sha256Test, EnginesAgreeOnRandomInputsCutAtRandomPlaces) {
  // A fixed seed makes the inputs and cuts the same on every run, so a failure reproduces.
  std::mt19937_64 random(20240611);
  std::vector<std::size_t> lengths;
  // Every length from 0 to 300 covers the empty input and each padding case around the one- and
  // two-block boundaries.
  for (std::size_t length = 0; length <= 300; ++length) lengths.push_back(length);
  for (const std::size_t length : {511u, 512u, 513u, 4095u, 4096u, 65537u, (1u << 20) + 3u}) lengths.push_back(length);
  for (const std::size_t length : lengths) {
    cord::Bytes input(length);
    for (auto& byte : input) byte = static_cast<std::uint8_t>(random());
    // Up to four cut points, anywhere, repeats allowed: empty pieces too.
    std::vector<std::size_t> cuts{0, length};
    // Adds 0 to 4 extra cuts. Repeats give empty pieces, and empty input can only be cut at 0.
    for (std::size_t i = random() % 5; i > 0; --i) cuts.push_back(length == 0 ? 0 : random() % (length + 1));
    // With 0 and length present, sorting makes every difference non-negative, so the pieces cover
    // the input once and in order; for example, length 10 with cuts {0,10,4,4} sorts to
    // {0,4,4,10}, giving pieces of 4, 0 and 6 bytes.
    std::sort(cuts.begin(), cuts.end());
    std::vector<cord::ByteView> pieces;
    for (std::size_t i = 1; i < cuts.size(); ++i) {
      pieces.push_back(cord::ByteView(input).subspan(cuts[i - 1], cuts[i] - cuts[i - 1]));
    }
    Sha256Digest reference{};
    // The reference hashes the whole buffer in one call, independent of pieces and engine choice.
    crypto_hash_sha256(reference.data(), input.data(), input.size());
    for (const Sha256Engine engine : kEngines) {
      EXPECT_EQ(hex_digest(engine, pieces), to_hex(reference)) << static_cast<int>(engine) << " over " << length;
    }
    // The engine-less sha256 returns a digest directly, whichever engine sha256_engine picks.
    EXPECT_EQ(to_hex(sha256(pieces)), to_hex(reference)) << length;
    Sha256Stream stream;
    for (const cord::ByteView piece : pieces) stream.update(piece);
    const auto streamed = stream.finish();
    EXPECT_EQ(streamed ? to_hex(*streamed) : "no digest", to_hex(reference)) << "streamed over " << length;
  }
}

TEST(Sha256Test, LibcryptoServesWhenItOffersSha256) {
  // This holds only when the libcrypto in the test process offers SHA-256 under its default
  // configuration.
  EXPECT_EQ(sha256_engine(), Sha256Engine::Libcrypto);
}

// libcrypto configured with no provider but the null one has no SHA-256:
// libsodium's serves, with the same digests. Run in a fresh process, since
// libcrypto reads its configuration once.
TEST(Sha256Test, LibsodiumServesWhenLibcryptoHasNoSha256) {
  // The threadsafe style re-executes the test binary for the child rather than forking, so
  // libcrypto in the child has not yet read any configuration.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto without_sha256 = [] {
    // The process id in the file name keeps concurrent runs from sharing one configuration file.
    const auto config =
        std::filesystem::temp_directory_path() / ("morvik-null-provider-" + std::to_string(::getpid()) + ".cnf");
    // The variable must be set before the child's first libcrypto use, since the configuration is
    // read only then.
    std::ofstream(config) << "openssl_conf = init\n[init]\nproviders = providers\n"
                             "[providers]\nnull = null\n[null]\nactivate = 1\n";
    ::setenv("OPENSSL_CONF", config.c_str(), 1);
    const cord::ByteView abc[] = {bytes_of("abc")};
    // Each check is kept as a flag, so the file is removed and all three results are printed
    // before the exit.
    const bool libsodium_chosen = sha256_engine() == Sha256Engine::Libsodium;
    const bool libcrypto_declines = !sha256_by(Sha256Engine::Libcrypto, abc).has_value();
    const bool digest_right = to_hex(sha256(abc)) == known_answers()[1].digest;
    std::filesystem::remove(config);
    std::fprintf(stderr, "libsodium chosen %d, libcrypto declines %d, digest right %d\n", libsodium_chosen,
                 libcrypto_declines, digest_right);
    std::exit(libsodium_chosen && libcrypto_declines && digest_right ? 0 : 1);
  };
  // The expected text matches only when all three flags are 1; otherwise the printed line shows
  // which check failed.
  EXPECT_EXIT(without_sha256(), ::testing::ExitedWithCode(0),
              "libsodium chosen 1, libcrypto declines 1, digest right 1");
}

}  // namespace
}  // namespace morvik::core
