// The finder of tagged-string operators in replacement strings.
#include "patterns/tag_operators.h"

#include <gtest/gtest.h>

#include <string>

namespace vornik {
namespace {

// Checks find_tag_operator against a table of replacement strings and then against a number too
// large for 32 bits. Each row pairs a text and a search offset with the expected result, and one
// loop makes the call and compares the outputs. The outputs are compared only when an operator is
// found, so the zeros in the other rows are mere fillers.
struct Row {
  const char* text;
  size_t from;
  bool found;
  // Offset from the beginning of text, not from `from`: searching "$$1.2-$$1.1" from 5 gives 6.
  size_t start, length;
  // In "$$0.5" the zero level comes back as 1 with count 5; only when both numbers are zero or
  // absent do they stay 0, with whole set.
  uint32_t level, count;
  bool whole;
};

TEST(TagOperators, FormsAndEscapes) {
  const Row rows[] = {
      {"$$0", 0, true, 0, 3, 0, 0, true},
      {"$$00", 0, true, 0, 4, 0, 0, true},
      {"$$0.0", 0, true, 0, 5, 0, 0, true},
      {"[$$0.00]", 0, true, 1, 6, 0, 0, true},
      {"$$2.0", 0, true, 0, 5, 2, 1, false},
      {"$$0.5", 0, true, 0, 5, 1, 5, false},
      {"$$3", 0, true, 0, 3, 3, 1, false},
      {"$$005", 0, true, 0, 5, 5, 1, false},
      {"$$01.02", 0, true, 0, 7, 1, 2, false},
      {"$$1.31", 0, true, 0, 6, 1, 31, false},
      {"$$7.010", 0, true, 0, 7, 7, 10, false},
      // The numbers run on past the operator; the rest stays text.
      {"$$12", 0, true, 0, 3, 12, 1, false},
      {"$$1.234", 0, true, 0, 6, 1, 234, false},
      {"$$1.", 0, true, 0, 3, 1, 1, false},
      {"$$1.x", 0, true, 0, 3, 1, 1, false},
      // Escapes: an even run of backslashes counts only after another character.
      {"\\$$1", 0, false, 0, 0, 0, 0, false},
      {"\\\\$$1", 0, false, 0, 0, 0, 0, false},
      {"x\\\\$$1", 0, true, 3, 3, 1, 1, false},
      {"x\\\\\\$$1", 0, false, 0, 0, 0, 0, false},
      {"$$$1", 0, true, 1, 3, 1, 1, false},
      // Not operators.
      {"$", 0, false, 0, 0, 0, 0, false},
      {"$$", 0, false, 0, 0, 0, 0, false},
      {"$$x", 0, false, 0, 0, 0, 0, false},
      {"$$.5", 0, false, 0, 0, 0, 0, false},
      {"$1", 0, false, 0, 0, 0, 0, false},
      // The search starts where it is told to.
      {"$$1.2-$$1.1", 0, true, 0, 5, 1, 2, false},
      {"$$1.2-$$1.1", 5, true, 6, 5, 1, 1, false},
      {"$$1$$2", 3, true, 3, 3, 2, 1, false},
      {"$$1", 1, false, 0, 0, 0, 0, false},
  };
  for (const Row& r : rows) {
    // No row expects 99, so an output left unwritten on a match shows up as a mismatch.
    size_t start = 99, length = 99;
    uint32_t level = 99, count = 99;
    bool whole = false;
    bool found = find_tag_operator(r.text, r.from, &start, &length, &level, &count, &whole);
    // Stops at the first wrong verdict, since the outputs would then have nothing valid to be
    // compared with.
    ASSERT_EQ(found, r.found) << r.text << " from " << r.from;
    if (!found) continue;
    EXPECT_EQ(start, r.start) << r.text;
    EXPECT_EQ(length, r.length) << r.text;
    EXPECT_EQ(level, r.level) << r.text;
    EXPECT_EQ(count, r.count) << r.text;
    EXPECT_EQ(whole, r.whole) << r.text;
  }
}

TEST(TagOperators, HugeNumbersSaturate) {
  size_t start = 0, length = 0;
  uint32_t level = 0, count = 0;
  // Starts as true so that the call has to clear it.
  bool whole = true;
  ASSERT_TRUE(find_tag_operator("$$199999999999999999999.5", 0, &start, &length, &level, &count, &whole));
  // Only "$$1" belongs to the operator although the level reads all the digits; ".5" does not
  // follow that first digit directly, so count stays 1.
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(level, 0xFFFFFFFFu);
  EXPECT_EQ(count, 1u);
  EXPECT_FALSE(whole);
}

}  // namespace
}  // namespace vornik
