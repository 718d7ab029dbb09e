// The argument reader, the string buffer, string variables and string comparison.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/heap.h"
#include "platform/process.h"
#include "runtime/arguments.h"
#include "runtime/private_heap.h"
#include "runtime/string_buffer.h"

namespace {

// Each test gets a fresh private heap and string buffer; TearDown undoes them in the reverse
// order, so the buffer is released before the heap goes away.
class StringsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PrivateHeap = PlatformHeapCreate(4096, 0);
    StringBufferInit();
  }
  void TearDown() override {
    StringBufferRelease();
    PlatformHeapDestroy(PrivateHeap);
    PrivateHeap = nullptr;
  }

  // Reads `count` arguments the way the player does: NextArgument into the buffer,
  // then StringAssign into a variable.
  static std::vector<std::string> ReadArguments(const char* line, int count) {
    // Setting the line and then running ProcessServicesInit again starts each read from the first
    // argument after the program name.
    PlatformSetCommandLine(line);
    ProcessServicesInit();
    std::vector<std::string> read;
    for (int i = 0; i < count; ++i) {
      // Each argument is a temporary on top of the buffer: NextArgument writes it at the current
      // position and advances the position by its length, which the next check confirms.
      const int32_t start = StringBuffer.position;
      const char* temporary = NextArgument(start);
      EXPECT_EQ(StringBuffer.position, start + static_cast<int32_t>(std::strlen(temporary)));
      StringVariable variable = nullptr;
      // StringAssign copies the temporary that starts at `start` into the variable and pops the
      // buffer back to `start`, so the loop never builds up temporaries.
      StringAssign(&variable, start);
      EXPECT_EQ(StringBuffer.position, start);
      EXPECT_NE(variable, nullptr);
      read.emplace_back(variable != nullptr ? variable : "(null)");
    }
    return read;
  }
};

TEST_F(StringsTest, ArgumentsFollowTheQuotingRules) {
  struct Case {
    const char* line;
    std::vector<std::string> expected;  // the last entry is repeated by every later call
  };
  const Case cases[] = {
      {"prog a b", {"a", "b", ""}},
      {"prog \"my file.ogg\"", {"my file.ogg", ""}},
      {"prog \"my file.ogg", {"my file.ogg", ""}},
      {"prog \"\" x", {"", "x", ""}},
      {"prog \"a\"b", {"a", "b", ""}},
      {"prog a\"b c\"", {"a\"b", "c\"", ""}},
      {"prog   ", {""}},
      {"   prog a", {"a", ""}},
      {"\"C:\\my dir\\prog\" a", {"a", ""}},
      {"prog\ta", {""}},
      {"prog \"", {"", ""}},
      {"", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> expected = c.expected;
    // Two more reads past the end must keep returning the last entry; for "prog a b" the five
    // reads give a, b, "", "", "".
    expected.push_back(expected.back());  // asking again past the end
    expected.push_back(expected.back());
    EXPECT_EQ(ReadArguments(c.line, static_cast<int>(expected.size())), expected);
  }
}

// A length of 0 comes back both for an empty quoted argument and for the end, so only the cursor
// tells them apart: 0 to 1 on the first call, then 2 stays 2 at the end.
TEST_F(StringsTest, AnEmptyQuotedArgumentStillMovesTheCursor) {
  PlatformSetCommandLine("prog \"\" x");
  ProcessServicesInit();
  int32_t length = -1;
  FindArgumentToken(&length);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(argument_state->argument_cursor, 1);
  const char* token = FindArgumentToken(&length);
  EXPECT_EQ(std::string(token, static_cast<size_t>(length)), "x");
  FindArgumentToken(&length);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(argument_state->argument_cursor, 2) << "the end does not move the cursor";
}

// PlatformProcessStart rebuilds the line from argv. Arguments holding a space, and empty ones, are
// quoted, while tabs and backslashes are left as they are. Because a tab is not a separator,
// "tab\there" reads back as one argument.
TEST_F(StringsTest, RebuiltCommandLineReadsBackTheArguments) {
  struct Case {
    std::vector<std::string> argv;
    const char* line;
  };
  const Case cases[] = {
      {{"/usr/bin/prog", "a", "b"}, "/usr/bin/prog a b"},
      {{"/opt/my dir/prog", "my file.ogg", "", "x"}, "\"/opt/my dir/prog\" \"my file.ogg\" \"\" x"},
      {{"prog", "tab\there", "back\\slash"}, "prog tab\there back\\slash"},
      {{"prog", ""}, "prog \"\""},
      {{"prog"}, "prog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> storage = c.argv;
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    PlatformProcessStart(static_cast<int>(argv.size()), argv.data());
    EXPECT_STREQ(PlatformCommandLine(), c.line);

    // Reading skips the program name and ends with the empty string, so the expected arguments are
    // argv[1..] plus "".
    std::vector<std::string> expected(c.argv.begin() + 1, c.argv.end());
    expected.push_back("");
    EXPECT_EQ(ReadArguments(PlatformCommandLine(), static_cast<int>(expected.size())), expected);
  }
}

// Reserving 11 bytes in the 16-byte buffer keeps it, but reserving 12 grows it to 12 + 16384 =
// 16396. Reserving 16380 at position 12 grows it to 16392 + 16384. Each time the heap block is 5
// bytes larger than the capacity.
TEST_F(StringsTest, ReserveGrowsWhenFewerThanFourSpareBytesWouldRemain) {
  ASSERT_EQ(StringBuffer.capacity, 16);
  ASSERT_EQ(PlatformHeapBlockSize(StringBuffer.string_heap, StringBuffer.buffer), 16u);
  char* before = StringBuffer.buffer;
  std::memcpy(StringBufferReserve(11, 0), "hello world", 11);
  EXPECT_EQ(StringBuffer.buffer, before);
  EXPECT_EQ(StringBuffer.capacity, 16);
  EXPECT_EQ(StringBuffer.position, 11);
  EXPECT_EQ(PlatformHeapBlockSize(StringBuffer.string_heap, StringBuffer.buffer), 16u);

  // Resetting the position drops the first temporary but leaves its bytes, which are checked after
  // the growth.
  StringBuffer.position = 0;
  char* place = StringBufferReserve(12, 0);
  EXPECT_EQ(place, StringBuffer.buffer);
  EXPECT_EQ(StringBuffer.capacity, 16396);
  EXPECT_EQ(StringBuffer.position, 12);
  EXPECT_EQ(PlatformHeapBlockSize(StringBuffer.string_heap, StringBuffer.buffer), 16401u);
  EXPECT_EQ(std::string(StringBuffer.buffer, 11), "hello world") << "contents survive growth";

  // A second temporary on top of the first: measured from the current position.
  char* second = StringBufferReserve(16380, 12);
  EXPECT_EQ(second, StringBuffer.buffer + 12);
  EXPECT_EQ(StringBuffer.capacity, 16392 + 16384);
  EXPECT_EQ(PlatformHeapBlockSize(StringBuffer.string_heap, StringBuffer.buffer), 16392u + 16389u);
}

// The variable's block is always its length plus 5, whether it grows or shrinks. The last length,
// 2, shrinks it from the 44 before it.
TEST_F(StringsTest, StringAssignCopiesTheTemporaryAndPopsIt) {
  // An empty temporary turns a null variable into an empty, non-null string.
  StringVariable variable = nullptr;
  // Reserving 0 bytes still returns room for the terminator, so the empty temporary is just '\0'.
  StringBufferReserve(0, 0)[0] = '\0';
  StringAssign(&variable, 0);
  ASSERT_NE(variable, nullptr);
  EXPECT_STREQ(variable, "");
  EXPECT_EQ(StringBuffer.position, 0);
  EXPECT_EQ(PlatformHeapBlockSize(StringBuffer.string_heap, variable), 5u);

  // A longer string reallocates the variable to its length plus 5, at every length.
  const std::string text = "a longer string that needs a bigger variable";
  for (size_t length : {1u, 3u, 4u, 5u, 8u, 9u, 44u, 2u}) {
    SCOPED_TRACE(length);
    const int32_t start = StringBuffer.position;
    char* place = StringBufferReserve(static_cast<int32_t>(length), start);
    std::memcpy(place, text.data(), length);
    place[length] = '\0';
    StringAssign(&variable, start);
    EXPECT_EQ(std::string(variable), text.substr(0, length));
    EXPECT_EQ(PlatformHeapBlockSize(StringBuffer.string_heap, variable), length + 5);
    EXPECT_EQ(StringBuffer.position, start);
  }
}

// The source holds letters past `length` and the destination is filled with 0x7F, so the string
// compare passes only if CopyStringWords itself writes the terminator at `length`.
TEST(CopyStringWordsTest, CopiesWholeWordsAndTerminates) {
  // Exactly the room the callers keep: source and destination length + 5 bytes, from a
  // real heap so that AddressSanitizer checks the word over-reads stay inside.
  HeapHandle heap = PlatformHeapCreate(4096, 0);
  for (int32_t length = 0; length <= 13; ++length) {
    SCOPED_TRACE(length);
    auto* source = static_cast<char*>(PlatformHeapAlloc(heap, length + 5, false));
    auto* destination = static_cast<char*>(PlatformHeapAlloc(heap, length + 5, false));
    for (int32_t i = 0; i < length + 5; ++i) source[i] = static_cast<char>('a' + i);
    std::memset(destination, 0x7F, static_cast<size_t>(length) + 5);
    CopyStringWords(destination, source, length);
    EXPECT_EQ(std::string(destination), std::string(source, static_cast<size_t>(length)));
  }
  PlatformHeapDestroy(heap);
}

// StringEquals returns 1 or 0. A null pointer counts as the empty string, the comparison is
// case-sensitive, and a prefix never matches the longer string.
TEST(StringEqualsTest, ComparesByteForByteWithNullAsEmpty) {
  struct Case {
    const char* a;
    const char* b;
    int32_t equal;
  };
  const Case cases[] = {
      {nullptr, "", 1},   {"", nullptr, 1},     {nullptr, nullptr, 1}, {"", "", 1},
      {"a", "A", 0},      {"abc", "abc", 1},    {"abc", "ab", 0},      {"ab", "abc", 0},
      {nullptr, "x", 0},  {"x", nullptr, 0},    {"\xe9", "\xe9", 1},   {"\xe9", "e", 0},
  };
  for (const Case& c : cases) {
    // Null pointers are printed as "(null)", because streaming a null char* is undefined.
    EXPECT_EQ(StringEquals(c.a, c.b), c.equal)
        << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
  }
}

}  // namespace
