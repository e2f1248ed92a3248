#include <gtest/gtest.h>

#include <string>

#include "core/authz/keyed_hash.hpp"

namespace morvik::core::authz {
namespace {

std::string text_of(std::size_t length, char first) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>(first + i % 26);
  return text;
}

// Two texts hashed at once hash as they do gathered piece by piece, at
// every length the stack copies in pieces of its own and past what it
// holds, so that no byte is dropped or repeated on the way.
TEST(KeyedHashTest, TwoTextsHashAsGatheredPieceByPiece) {
  for (std::size_t first = 0; first < 70; ++first) {
    for (std::size_t second : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 58, 59, 60, 61, 127, 128, 300}) {
      const cord::CompactText a(text_of(first, 'a'));
      const cord::CompactText b(text_of(second, 'A'));
      EXPECT_EQ(KeyedHash::of_texts('V', a, b), KeyedHash().byte('V').text(a).text(b).done())
          << first << " and " << second << " bytes";
    }
  }
}

}  // namespace
}  // namespace morvik::core::authz
