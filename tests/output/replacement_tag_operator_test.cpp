// The tagged-string operator finder of replacement texts: which "$$" forms
// are operators, how far each reaches, and the level/count they name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/tag_operator_finder.h"

namespace vornik {
namespace {

struct Found {
  size_t start;
  size_t length;
  bool whole;
  uint32_t level;
  uint32_t count;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << "{start " << f.start << ", length " << f.length << ", whole " << f.whole
            << ", " << f.level << "." << f.count << "}";
}

// Every operator of the text, left to right, each search resuming after the
// previous operator as the expansion does.
std::vector<Found> all_operators(const std::string& text) {
  std::vector<Found> found;
  const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
  TagOperator op;
  for (size_t from = 0; find_replacement_tag_operator(data, text.size(), from, &op);
       from = op.start + op.length)
    found.push_back({op.start, op.length, op.whole_match, op.level, op.count});
  return found;
}

struct Case {
  const char* text;
  std::vector<Found> expected;
};

TEST(ReplacementTagOperator, FormsAndNormalisation) {
  const Case cases[] = {
      // Whole match: zeros, optionally "." and zeros.
      {"$$0", {{0, 3, true, 0, 0}}},
      {"$$00", {{0, 4, true, 0, 0}}},
      {"$$0.0", {{0, 5, true, 0, 0}}},
      {"$$000.00x", {{0, 8, true, 0, 0}}},
      // Level without count is count 1; count 0 is count 1; level 0 is level 1.
      {"$$3", {{0, 3, false, 3, 1}}},
      {"$$2.0", {{0, 5, false, 2, 1}}},
      {"$$0.5", {{0, 5, false, 1, 5}}},
      {"$$01.012", {{0, 8, false, 1, 12}}},
      {"$$7.31", {{0, 6, false, 7, 31}}},
      // Out-of-range numbers are read whole: no stray digit stays behind.
      {"$$12", {{0, 4, false, 12, 1}}},
      {"$$1.234", {{0, 7, false, 1, 234}}},
      {"$$8.32", {{0, 6, false, 8, 32}}},
      {"$$99999999999999999999", {{0, 22, false, 1000000, 1}}},
      // A "." without a digit after it is text.
      {"$$1.", {{0, 3, false, 1, 1}}},
      {"$$0.x", {{0, 3, true, 0, 0}}},
      {"$$1.2.3", {{0, 5, false, 1, 2}}},
      // Not operators.
      {"", {}},
      {"$", {}},
      {"$$", {}},
      {"$$x1", {}},
      {"$1", {}},
      {"\\$$1", {}},
      {"a\\\\\\$$1", {}},
      // An even run of backslashes escapes only itself, at the start as well.
      {"\\\\$$1", {{2, 3, false, 1, 1}}},
      {"a\\\\$$1", {{3, 3, false, 1, 1}}},
      // A "$" before the pair is plain text.
      {"$$$1", {{1, 3, false, 1, 1}}},
      // Several operators, found left to right.
      {"$$1.2-$$1.1", {{0, 5, false, 1, 2}, {6, 5, false, 1, 1}}},
      {"[$$0]", {{1, 3, true, 0, 0}}},
      {"$$1$$2", {{0, 3, false, 1, 1}, {3, 3, false, 2, 1}}},
      {"x\\$$1$$2", {{5, 3, false, 2, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(all_operators(c.text), c.expected) << "text: " << c.text;
}

TEST(ReplacementTagOperator, BackslashesBeforeTheSearchStartStillEscape) {
  const std::string text = "\\$$1 $$2";
  const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
  TagOperator op;
  ASSERT_TRUE(find_replacement_tag_operator(data, text.size(), 1, &op));
  EXPECT_EQ(op.start, 5u);
  EXPECT_EQ(op.level, 2u);
}

TEST(ReplacementTagOperator, DigitsBeyondTheGivenSizeAreNotRead) {
  // The text is a prefix of a longer buffer: the operator ends at the size.
  const std::string buffer = "$$1.25";
  const uint8_t* data = reinterpret_cast<const uint8_t*>(buffer.data());
  TagOperator op;
  ASSERT_TRUE(find_replacement_tag_operator(data, 4, 0, &op));
  EXPECT_EQ(op.length, 3u);
  EXPECT_EQ(op.count, 1u);
  ASSERT_TRUE(find_replacement_tag_operator(data, 5, 0, &op));
  EXPECT_EQ(op.length, 5u);
  EXPECT_EQ(op.count, 2u);
  EXPECT_FALSE(find_replacement_tag_operator(data, 2, 0, &op));
}

}  // namespace
}  // namespace vornik
