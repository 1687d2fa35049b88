// ASCII case: every byte classified and mapped as the C locale does, in both
// the byte and the char forms, whatever locale the process has.
#include "common/ascii_case.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>

namespace vornik {
namespace {

TEST(AsciiCase, EveryByteAsTheCLocale) {
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  for (int b = 0; b < 256; ++b) {
    const uint8_t u = static_cast<uint8_t>(b);
    const char c = static_cast<char>(u);
    SCOPED_TRACE(b);
    EXPECT_EQ(is_ascii_upper(u), std::isupper(b) != 0);
    EXPECT_EQ(is_ascii_lower(u), std::islower(b) != 0);
    EXPECT_EQ(is_ascii_letter(u), std::isalpha(b) != 0);
    EXPECT_EQ(is_ascii_letter(c), std::isalpha(b) != 0);  // a negative char is no letter
    EXPECT_EQ(ascii_lower(u), std::tolower(b));
    EXPECT_EQ(ascii_upper(u), std::toupper(b));
    EXPECT_EQ(static_cast<uint8_t>(ascii_lower(c)), std::tolower(b));
    EXPECT_EQ(static_cast<uint8_t>(ascii_upper(c)), std::toupper(b));
  }
}

TEST(AsciiCase, OnlyTheTwentySixLettersChange) {
  int changed = 0;
  for (int b = 0; b < 256; ++b) changed += ascii_lower(static_cast<uint8_t>(b)) != b;
  EXPECT_EQ(changed, 26);
  EXPECT_EQ(ascii_lower(uint8_t{'@'}), '@');  // the bytes next to the letters
  EXPECT_EQ(ascii_lower(uint8_t{'['}), '[');
  EXPECT_EQ(ascii_upper(uint8_t{'`'}), '`');
  EXPECT_EQ(ascii_upper(uint8_t{'{'}), '{');
  EXPECT_EQ(ascii_lower(uint8_t{0xC0}), 0xC0);  // a Latin-1 capital stays
}

}  // namespace
}  // namespace vornik
