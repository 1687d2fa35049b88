// Tagged-string substitution and escape decoding of replacement texts, over a
// hand-made match with a tag table (no search involved).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "input/record_buffer.h"
#include "output/replacement.h"

namespace vornik {
namespace {

// A record "xx" + match + "yy" in a zero-padded buffer; the match has the
// given tags (level, count, start offset in the match, length).
struct MatchFixture {
  std::vector<uint8_t> data;
  RecordBuffer rb;
  MatchRecord match;
  TagTable table;

  MatchFixture(const std::string& matched,
               std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> tags) {
    std::string record = "xx" + matched + "yy";
    data.assign(record.begin(), record.end());
    data.resize(record.size() + 64, 0);
    rb.buf = data.data();
    rb.rec_start = 0;
    rb.rec_end = rb.data_end = record.size();
    rb.record_number = 1;
    match.record_start = 0;
    match.match_start = 2;
    match.match_index = 2;
    match.match_length = matched.size();
    match.first_record_number = 1;
    match.expression_number = 1;
    match.sequence_number = 1;
    for (auto [level, count, start, length] : tags) {
      TagEntry e;
      e.code = static_cast<uint8_t>(level * 32 + count);
      e.start_offset = start;
      e.length = length;
      table.entries.push_back(e);
      table.level_masks[level - 1] |= 1u << (count - 1);
    }
    table.tag_count = static_cast<uint32_t>(table.entries.size());
    match.tags_captured = tags.empty() ? 0 : 1;
    match.tag_table = tags.empty() ? nullptr : &table;
  }

  std::string tags_only(std::string text) {
    expand_tag_operators(text, &match, &rb);
    return text;
  }
  std::string expanded(std::string text) {
    expand_replacement(text, &match, &rb);
    return text;
  }
};

TEST(ReplacementExpand, TagOperatorsOfATaggedMatch) {
  // '(a+)(b+)' on "aabbb": tag 1.1 = "aa", tag 1.2 = "bbb".
  MatchFixture f("aabbb", {{1, 1, 0, 2}, {1, 2, 2, 3}});
  const std::pair<const char*, const char*> cases[] = {
      {"$$1.2-$$1.1", "bbb-aa"},
      {"$$2", ""},          // tag 2.1 does not exist
      {"[$$0]", "[aabbb]"},
      {"$$00.0", "aabbb"},
      {"$$1", "aa"},        // level 1, count 1
      {"$$0.2", "bbb"},     // level 0 with a count is level 1
      {"$$1.0", "aa"},
      {"$$1.3", ""},
      {"$$8", ""},          // levels above 7 are not tracked
      {"$$1.32", ""},       // counts above 31 are not tracked
      {"$$12", "2"},        // level 12 (the number runs on); the digit stays
      {"$$1.234", "4"},     // count 234, likewise
      {"$$005", ""},        // level 5
      {"$$01.02", "bbb"},
      {"$", "$"},
      {"$$", "$$"},
      {"$$x", "$$x"},
      {"\\$$1", "\\$$1"},   // escaped: left for the escape decoding
      {"x\\\\$$1", "x\\\\aa"},  // an even run of backslashes after a character
      {"\\\\$$1", "\\\\$$1"},    // an even run that begins the text still escapes
      {"$$1$$1.2$$0", "aabbbaabbb"},
      {"no operators", "no operators"},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(f.tags_only(text), expected) << "text: " << text;
}

TEST(ReplacementExpand, WithoutCapturedTagsOnlyTheWholeMatchIsAvailable) {
  MatchFixture f("abc", {});
  EXPECT_EQ(f.tags_only("<$$0|$$1|$$1.1|$$0.1>"), "<abc|||>");
  // The tag table is present but the match captured none.
  MatchFixture g("abc", {{1, 1, 0, 1}});
  g.match.tags_captured = 0;
  EXPECT_EQ(g.tags_only("$$1.1$$0"), "abc");
}

TEST(ReplacementExpand, AZeroLengthTagIsEmpty) {
  MatchFixture f("ab", {{1, 1, 0, 0}, {2, 1, 1, 1}});
  EXPECT_EQ(f.tags_only("[$$1][$$2]"), "[][b]");
}

TEST(ReplacementExpand, TagTextReachingPastTheDataIsNotRead) {
  MatchFixture f("ab", {{1, 1, 1, 500}});
  EXPECT_EQ(f.tags_only("[$$1]"), "[]");
}

TEST(ReplacementExpand, EscapesAreDecodedAfterSubstitution) {
  // The match text holds a backslash and "n": substituted first, it becomes
  // a line feed when the escapes are decoded.
  MatchFixture f("a\\nb", {{1, 1, 1, 2}});
  const std::pair<const char*, std::string> cases[] = {
      {"$$0", "a\nb"},
      {"<$$1>", "<\n>"},
      {"\\$$1", "$$1"},
      {"\\t\\x41\\101\\s\\q", std::string("\tAA q")},
      {"x\\\\$$0", "x\\a\nb"},
      {"tail\\", "tail"},  // a backslash that ends the text ends it
      {"\\0x", std::string("\0x", 2)},
  };
  for (auto& [text, expected] : cases) EXPECT_EQ(f.expanded(text), expected) << "text: " << text;
}

TEST(ReplacementExpand, ZeroBytesOfTheMatchAreKept) {
  MatchFixture f(std::string("a\0b\\\0", 5), {});
  EXPECT_EQ(f.expanded("[$$0]"), std::string("[a\0b\0]", 6));
}

TEST(ReplacementExpand, ATextLongerThanTheWorkAreaIsUsedWhole) {
  MatchFixture f("abcde", {{1, 1, 1, 3}});
  std::string text;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    text += "$$0";
    expected += "abcde";
  }
  text += "|$$1";
  expected += "|bcd";
  std::string result = f.expanded(text);
  EXPECT_EQ(result.size(), 5004u);
  EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace vornik
