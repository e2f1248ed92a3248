/*
 * Tests the cord library's compact value types. CompactText is checked for its contents, its
 * ordering against std::string, its copies and its decoding. CompactBytes is checked for its
 * encoding and its views into a decoded buffer. Boxed values are checked for encoding, comparison
 * and borrowing another box's value, and list preallocation for its bound by the input that
 * remains. The viewing tests watch the buffer through a weak pointer and viewed_buffer_count, to
 * see that a view keeps its buffer alive until its last copy goes and leaves no count behind. The
 * fork test checks that a child can still open a viewing scope while another thread opens and
 * closes them.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "cord/cord.hpp"
#include "cord/viewed_buffer.hpp"

namespace morvik::cord {
namespace {

// Every inline length and lengths past it, bytes above 0x7f, where a
// signed comparison would order differently, and zero bytes, which a word
// also holds past its contents.
std::vector<std::string> sample_texts() {
  using namespace std::string_literals;
  std::vector<std::string> texts{"", "a", "ab", "\xff", "\x7f\x80", "\0"s,
                                 "a\0"s, "a\0\0"s, "a\0b"s, "abcdef\0"s, "abcdef\0\0"s};
  // A fixed seed gives the same sampled texts on every run.
  std::mt19937 random(7);
  // Twenty random texts of each length: the short lengths around the inline limit and 40 well past
  // it.
  for (std::size_t length : {3, 4, 5, 6, 7, 8, 9, 40}) {
    for (int i = 0; i < 20; ++i) {
      std::string text(length, '\0');
      // About one byte in three is 0xc3, above 0x7f; the rest are 'a' to 'c', so texts often share
      // prefixes and their comparison reaches later bytes.
      for (char& c : text) c = static_cast<char>(random() % 3 == 0 ? 0xc3 : 'a' + random() % 3);
      texts.push_back(text);
    }
  }
  return texts;
}

// Every pair of samples, each with itself too, must give CompactText the same equality and
// three-way order that std::string gives.
TEST(CompactTextTest, HoldsWhatItWasGivenAndOrdersAsAString) {
  const auto texts = sample_texts();
  for (const std::string& a : texts) {
    const CompactText ca(a);
    ASSERT_EQ(std::string_view(ca), a);
    ASSERT_EQ(ca.size(), a.size());
    for (const std::string& b : texts) {
      const CompactText cb(b);
      // The printed texts show which pair failed.
      ASSERT_EQ(ca == cb, a == b) << ::testing::PrintToString(a) << " " << ::testing::PrintToString(b);
      ASSERT_EQ(ca <=> cb, a <=> b) << ::testing::PrintToString(a) << " " << ::testing::PrintToString(b);
    }
  }
}

TEST(CompactTextTest, CopiesAndMovesAreIndependent) {
  // A short text and one long enough for the heap, so both forms of contents are copied, assigned
  // and moved.
  for (const std::string text : {"short", "long enough for the heap"}) {
    CompactText original(text);
    CompactText copy = original;
    EXPECT_EQ(copy, original);
    // Assigning a new value to the copy must leave the original's text as it was.
    copy = CompactText("X" + text.substr(1));
    EXPECT_EQ(std::string_view(original), text);
    CompactText moved = std::move(original);
    EXPECT_EQ(std::string_view(moved), text);
    EXPECT_TRUE(original.empty());  // NOLINT: a moved-from value is empty, and usable
    original = copy;
    // Self-assignment must keep the value.
    original = original;
    EXPECT_EQ(original, copy);
    // Move-assigning over a value that is held already must take the source's text.
    moved = std::move(copy);
    EXPECT_EQ(moved.str(), "X" + text.substr(1));
  }
}

TEST(CompactTextTest, CopiesShareContentsThatOutliveEachHolder) {
  const std::string text = "long enough for the heap";
  auto original = std::make_unique<CompactText>(text);
  CompactText copy = *original;
  // A copy of heap contents shares the original's data pointer rather than duplicating it.
  EXPECT_EQ(copy.data(), original->data());
  CompactText assigned;
  assigned = copy;
  assigned = assigned;
  original.reset();
  // Two of the three holders are gone; the last must still read the whole text.
  copy = CompactText();
  EXPECT_EQ(assigned.str(), text);
  // Constructing from the same text again makes new contents, not a share.
  EXPECT_NE(CompactText(text).data(), assigned.data());
}

TEST(CompactBytesTest, EncodesAsAByteVectorDoes) {
  for (std::size_t length : {0, 1, 7, 8, 300}) {
    Bytes plain(length);
    // i * 37 wraps past 255, so the bytes vary across the whole range.
    for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<std::uint8_t>(i * 37);
    const CompactBytes compact(plain);
    EXPECT_EQ(Bytes(compact), plain);
    const Bytes encoded = serialize(compact).value();
    EXPECT_EQ(encoded, serialize(plain).value());
    EXPECT_EQ(deserialize<CompactBytes>(encoded).value(), compact);
  }
}

TEST(CompactTextTest, DecodingRefusesWhatAStringRefuses) {
  for (const std::string text : {"caf\xc3\xa9", "cafe\xcc\x81", "\xff"}) {
    // A four-byte length and then the text are written by hand; whatever std::string's decoder
    // accepts or refuses, CompactText must treat the same way, with the same error message.
    Bytes encoded{0, 0, 0, static_cast<std::uint8_t>(text.size())};
    encoded.insert(encoded.end(), text.begin(), text.end());
    const auto as_string = deserialize<std::string>(encoded);
    const auto as_compact = deserialize<CompactText>(encoded);
    ASSERT_EQ(as_string.has_value(), as_compact.has_value()) << text;
    if (as_string) {
      EXPECT_EQ(std::string_view(*as_compact), *as_string);
    } else {
      EXPECT_EQ(as_compact.error().message(), as_string.error().message());
    }
  }
}

TEST(BoxedTest, EncodesAsItsValueAndComparesByIt) {
  using List = std::vector<CompactText>;
  const Boxed<List> empty;
  const Boxed<List> two{"a", "b"};
  EXPECT_EQ(*empty, List{});
  EXPECT_EQ(empty, Boxed<List>(List{}));
  // An empty box orders before one holding two elements, as the lists themselves do.
  EXPECT_LT(empty, two);
  EXPECT_EQ(serialize(two).value(), serialize(List{"a", "b"}).value());
  EXPECT_EQ(deserialize<Boxed<List>>(serialize(two).value()).value(), two);
  Boxed<List> copy = two;
  // edit() gives the copy its own list, so the original keeps two elements.
  copy.edit().push_back("c");
  EXPECT_EQ(two->size(), 2u);
  EXPECT_EQ(copy->size(), 3u);
}

// A borrowing box reads its lender's value; copies of it, and edits of it,
// own theirs, and dropping either box leaves the other's value whole.
TEST(BoxedTest, ABorrowedValueIsReadInPlaceAndCopiedOut) {
  using List = std::vector<CompactText>;
  std::vector<Boxed<List>> block{Boxed<List>{"a", "long enough for the heap"}, Boxed<List>{"a", "long enough for the heap"},
                                 Boxed<List>{"b"}, Boxed<List>{}};
  // block[1] now reads block[0]'s list, at the same address.
  block[1].borrow(block[0]);
  block[3].borrow(block[2]);
  ASSERT_TRUE(block[1].borrows());
  EXPECT_EQ(&*block[1], &*block[0]);
  EXPECT_EQ(*block[3], List{"b"});
  Boxed<List> empty;
  block[2].borrow(empty);  // nothing to borrow: keeps its own
  EXPECT_FALSE(block[2].borrows());

  // A copy of a borrowing box owns its list, at a new address.
  Boxed<List> copy = block[1];
  EXPECT_FALSE(copy.borrows());
  EXPECT_NE(&*copy, &*block[0]);
  Boxed<List> edited = block[3];
  // Editing a borrowing box ends its borrow; the lender and the earlier copy still hold {"b"}.
  block[3].edit().push_back("c");
  EXPECT_FALSE(block[3].borrows());
  EXPECT_EQ(*block[2], List{"b"});
  EXPECT_EQ(*block[3], (List{"b", "c"}));
  EXPECT_EQ(*edited, List{"b"});

  // A move keeps the borrow; clearing the whole block afterwards must not disturb copy, which owns
  // its list.
  Boxed<List> moved = std::move(block[1]);
  EXPECT_TRUE(moved.borrows());
  EXPECT_EQ(moved, block[0]);
  moved = Boxed<List>();
  block.clear();
  EXPECT_EQ(*copy, (List{"a", "long enough for the heap"}));
}

// A list that claims more elements than the rest of its input can hold
// reserves no room for the difference.
TEST(PreallocationTest, BoundedByWhatTheRestOfTheInputCanHold) {
  struct Pair {
    std::uint32_t a;
    CompactText b;
    static constexpr auto cord_fields() { return std::tuple{&Pair::a, &Pair::b}; }
  };
  // A Pair takes at least 8 bytes: 4 for a, and 4 for the length of an empty b.
  static_assert(encoded_floor<Pair> == 8);
  const Bytes input(80, 0);
  CordDeserializer d(input);
  // 80 bytes of input hold at most 80 / 8 = 10 Pairs, so a claim of a million reserves 10, while a
  // claim of 3 is under the cap and kept.
  EXPECT_EQ(preallocation<Pair>(1'000'000, d), 10u);
  EXPECT_EQ(preallocation<Pair>(3, d), 3u);
  // A byte's floor is 1, so the cap is the 80 bytes left.
  EXPECT_EQ(preallocation<std::uint8_t>(1'000'000, d), 80u);
}

// Where a decoded byte string lies: in the scoped buffer only when it is
// long and its four-byte length stands right before it there.
TEST(CompactBytesTest, DecodedBytesViewOnlyAScopedBufferBehindTheirLength) {
  const Bytes value(40, 0xAB);
  const auto buffer = std::make_shared<const Bytes>(serialize(value).value());
  const Bytes elsewhere = *buffer;
  // The serialized value is its four-byte length, then the 40 bytes; this view skips the length.
  const ByteView in_buffer = ByteView(*buffer).subspan(4);
  struct Case {
    const char* name;
    ByteView units;
    bool scoped;
    bool viewed;
  };
  // Only the first case is scoped, right after its length in the scoped buffer, and longer than 7
  // bytes; each other case breaks one of these and must be copied.
  const Case cases[] = {
      {"after its length", in_buffer, true, true},
      {"not after its length", in_buffer.subspan(1), true, false},
      {"fits the word", in_buffer.first(7), true, false},
      {"another buffer", ByteView(elsewhere).subspan(4), true, false},
      {"no scope", in_buffer, false, false},
  };
  const std::size_t held = viewed_buffer_count();
  for (const Case& c : cases) {
    CompactBytes decoded;
    {
      std::optional<ViewingScope> viewing;
      // The scope opens only for scoped cases and closes before the checks, so a view must outlive
      // it.
      if (c.scoped) viewing.emplace(buffer);
      decoded = CompactBytes::decoded(c.units);
    }
    EXPECT_TRUE(std::ranges::equal(decoded, c.units)) << c.name;
    EXPECT_EQ(decoded.data() == c.units.data(), c.viewed) << c.name;
    // A view adds one held buffer; decoded goes at the end of each pass, so after the loop the
    // count is back to held.
    EXPECT_EQ(viewed_buffer_count(), held + (c.viewed ? 1 : 0)) << c.name;
  }
  EXPECT_EQ(viewed_buffer_count(), held);
}

TEST(CompactBytesTest, AViewHoldsItsBufferUntilItsLastCopyGoes) {
  const Bytes long_value(40, 0xCD);
  auto buffer = std::make_shared<const Bytes>(serialize(std::vector<Bytes>{{1, 2, 3}, long_value}).value());
  const std::weak_ptr<const Bytes> watched = buffer;
  const std::size_t held = viewed_buffer_count();
  std::vector<CompactBytes> decoded;
  {
    const ViewingScope viewing(buffer);
    decoded = deserialize<std::vector<CompactBytes>>(*buffer).value();
  }
  ASSERT_EQ(decoded.size(), 2u);
  // The long element lies after three four-byte prefixes and the first element's 3 bytes: 4 + 4 +
  // 3 + 4 = 15.
  EXPECT_EQ(decoded[1].data(), buffer->data() + 4 + 4 + 3 + 4);
  EXPECT_EQ(decoded[1], CompactBytes(long_value));
  CompactBytes copy = decoded[1];
  // A detached copy owns its bytes and keeps nothing of the buffer.
  const CompactBytes detached = copy.detached();
  EXPECT_NE(detached.data(), copy.data());
  buffer.reset();
  decoded.clear();
  // copy still views the buffer, so dropping the shared pointer and the decoded list does not free
  // it.
  EXPECT_FALSE(watched.expired());
  EXPECT_EQ(Bytes(copy), Bytes(long_value));
  copy = CompactBytes();
  // With the last view gone the buffer is freed and the table no longer counts it.
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(viewed_buffer_count(), held);
  EXPECT_EQ(Bytes(detached), Bytes(long_value));
}

// A scope counts the views it makes once it closes; views dropped on another
// thread before then must neither free the buffer under the scope nor leave
// it held after the last view goes.
TEST(ViewingScopeTest, ViewsDroppedElsewhereWhileTheScopeIsOpenLeaveItsBuffer) {
  const Bytes long_value(40, 0xEF);
  auto buffer = std::make_shared<const Bytes>(serialize(std::vector<Bytes>{long_value, long_value}).value());
  const std::weak_ptr<const Bytes> watched = buffer;
  const ByteView bytes = *buffer;
  const std::size_t held = viewed_buffer_count();
  std::vector<CompactBytes> kept;
  {
    // The scope now holds the only owning pointer; bytes is a plain view of it.
    const ViewingScope viewing(std::move(buffer));
    auto dropped = deserialize<std::vector<CompactBytes>>(bytes).value();
    // These views are dropped on another thread before the scope closes and counts them.
    std::thread([views = std::move(dropped)]() mutable { views.clear(); }).join();
    EXPECT_FALSE(watched.expired());
    kept = deserialize<std::vector<CompactBytes>>(bytes).value();
  }
  ASSERT_EQ(kept.size(), 2u);
  // The second element lies at 4 + 4 + 40 + 4 = 52 bytes in.
  EXPECT_EQ(kept[1].data(), bytes.data() + 4 + 4 + long_value.size() + 4);
  EXPECT_EQ(kept[1], CompactBytes(long_value));
  EXPECT_FALSE(watched.expired());
  // Only the kept views hold the buffer now; clearing them must free it.
  kept.clear();
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(viewed_buffer_count(), held);
}

// A fork while another thread takes or gives back a viewed buffer: the child
// must still be able to view one, not find the table's lock held forever.
TEST(ViewingScopeTest, AForkWhileAnotherThreadViewsLeavesTheChildFree) {
  const auto buffer = std::make_shared<const Bytes>(Bytes(64, 1));
  std::atomic<bool> stop = false;
  // Opens and closes scopes without pause, so that a fork can land while this thread is taking or
  // giving back the buffer.
  std::thread churn([&] {
    while (!stop.load()) const ViewingScope viewing(buffer);
  });
  bool all_exited = true;
  for (int fork_count = 0; fork_count < 200 && all_exited; ++fork_count) {
    const pid_t child = ::fork();
    // The child opens one scope of its own and leaves with _exit.
    if (child == 0) {
      { const ViewingScope viewing(buffer); }
      ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    pid_t done = 0;
    // Polls up to 500 times at 10 ms, about five seconds, before taking the child as stuck.
    for (int wait = 0; wait < 500 && done == 0; ++wait) {
      done = ::waitpid(child, &status, WNOHANG);
      if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A stuck child is killed and reaped, and no further forks are made.
    if (done == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      all_exited = false;
    }
  }
  stop = true;
  churn.join();
  EXPECT_TRUE(all_exited);
}

}  // namespace
}  // namespace morvik::cord
