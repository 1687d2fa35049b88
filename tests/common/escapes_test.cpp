// Character escapes: every form of the table, the cursor left on the last
// byte consumed, and a backslash that ends the text.
#include "common/escapes.h"

#include <gtest/gtest.h>

#include <string>

namespace vornik {
namespace {

TEST(DecodeEscape, Table) {
  struct Case {
    const char* text;
    int value;
    size_t consumed;  // bytes from the first one to the cursor, inclusive
  };
  const Case cases[] = {
      {"A", 'A', 1},        {"\\x41", 'A', 4},    {"\\X41", 'A', 4},    {"\\101", 'A', 4},
      {"\\x414", 0x14, 5},  {"\\x4142", 0x14, 5}, {"\\1012", 'A', 4},   {"\\7", 7, 2},
      {"\\08", 0, 2},       {"\\777", 0xFF, 4},   {"\\400", 0, 4},      {"\\xfF", 0xFF, 4},
      {"\\xg", 'x', 2},     {"\\Xg", 'X', 2},     {"\\x", 'x', 2},      {"\\S", ' ', 2},
      {"\\s", ' ', 2},      {"\\a", 7, 2},        {"\\B", 8, 2},        {"\\f", 12, 2},
      {"\\N", 10, 2},       {"\\n", 10, 2},       {"\\r", 13, 2},       {"\\t", 9, 2},
      {"\\V", 11, 2},       {"\\q", 'q', 2},      {"\\Q", 'Q', 2},      {"\\8", '8', 2},
      {"\\(", '(', 2},      {"\\\\", '\\', 2},    {"\\.", '.', 2},
  };
  for (const Case& c : cases) {
    const std::string text = c.text;
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(text.c_str());
    const uint8_t* cursor = begin;
    EXPECT_EQ(decode_escape(cursor), c.value) << text;
    EXPECT_EQ(static_cast<size_t>(cursor - begin) + 1, c.consumed) << text;
  }
}

TEST(DecodeEscape, TrailingBackslashYieldsZeroAndStaysInsideTheText) {
  const uint8_t text[] = {'a', '\\', 0};
  const uint8_t* cursor = text + 1;
  EXPECT_EQ(decode_escape(cursor), 0);
  // Stepping past the last byte consumed must land on the terminating NUL.
  ++cursor;
  EXPECT_EQ(cursor, text + 2);
  EXPECT_EQ(*cursor, 0);
}

TEST(DecodeEscape, SequenceDecodesByteByByte) {
  const std::string text = "\\x41\\102C\\tD\\";
  std::string out;
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text.c_str()); *p; ++p)
    out.push_back(static_cast<char>(decode_escape(p)));
  EXPECT_EQ(out, std::string("ABC\tD") + std::string(1, '\0'));
}

}  // namespace
}  // namespace vornik
