// The keyword searches over scan files in record operation and buffer
// operation: record-crossing matches, the record that is current after a
// match, read boundaries inside matches (a file buffer of a few bytes), and
// agreement with a search over the whole text held as one string.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "keyword/keyword_internal.h"
#include "keyword_test_support.h"

namespace vornik {
namespace {

using test::Hit;
using test::keyword_set;
using test::keywords;
using test::ScanFile;
using test::ScanOptions;
using test::scan_all;

using Hits = std::vector<Hit>;

Hit hit(uint32_t record, int64_t index, const std::string& text, uint32_t current,
        int32_t sequence = 1, uint32_t expression = 0) {
  Hit h;
  h.first_record = record;
  h.index = index;
  h.length = text.size();
  h.sequence = sequence;
  h.expression = expression ? expression : static_cast<uint32_t>(sequence);
  h.current_record = current;
  h.text = text;
  return h;
}

Hits scan(const std::string& content, const std::vector<std::string>& patterns, ScanOptions o,
          size_t capacity = 7, uint32_t fixed_length = 0) {
  auto set = keywords(patterns);
  ScanFile file(content, capacity, 4, fixed_length);
  return scan_all(file.rb, set.get(), o);
}

ScanOptions record_op() {
  ScanOptions o;
  o.mode = kScanRecord;
  return o;
}

TEST(KeywordBufferSearch, MatchEndingWithTheTerminatorStaysInItsRecord) {
  // After the first match the current record must still be the first, so
  // that the next record is searched and holds the second match.
  const std::string text = "abc\nxbc\n";
  EXPECT_EQ(scan(text, {"bc\\n"}, {}), (Hits{hit(1, 1, "bc\n", 1), hit(2, 1, "bc\n", 2)}));
  EXPECT_EQ(scan(text, {"bc\\n"}, record_op()),
            (Hits{hit(1, 1, "bc\n", 1), hit(2, 1, "bc\n", 2)}));
  EXPECT_EQ(scan("abc\nabc\n", {"abc\\n"}, {}),
            (Hits{hit(1, 0, "abc\n", 1), hit(2, 0, "abc\n", 2)}));
  EXPECT_EQ(scan("abc\nabc\n", {"abc\\n"}, record_op()),
            (Hits{hit(1, 0, "abc\n", 1), hit(2, 0, "abc\n", 2)}));
  EXPECT_EQ(scan(text, {"bc\\n", "qq"}, {}), (Hits{hit(1, 1, "bc\n", 1), hit(2, 1, "bc\n", 2)}));
}

TEST(KeywordBufferSearch, MatchAcrossRecordsOnlyInBufferOperation) {
  struct Case {
    std::vector<std::string> patterns;
    std::string match;
    int64_t index;
  };
  const Case cases[] = {
      {{"c\\nx"}, "c\nx", 2},           // short keyword
      {{"bc\\nxy"}, "bc\nxy", 1},       // long keyword
      {{"c\\nx", "qq"}, "c\nx", 2},     // keyword machine
      {{"\\n"}, "\n", 3},               // the terminator itself
  };
  for (const Case& c : cases) {
    const std::string text = "abc\nxyz\n";
    Hits in_buffer = scan(text, c.patterns, {});
    ASSERT_FALSE(in_buffer.empty()) << c.patterns[0];
    EXPECT_EQ(in_buffer[0], hit(1, c.index, c.match, c.match.back() == '\n' ? 1 : 2))
        << c.patterns[0];
    Hits in_records = scan(text, c.patterns, record_op());
    if (c.match.back() == '\n') {
      EXPECT_EQ(in_records.size(), 2u) << c.patterns[0];
    } else {
      EXPECT_TRUE(in_records.empty()) << c.patterns[0];
    }
  }
}

TEST(KeywordBufferSearch, RecordOperationGoesOnWhenTheRestIsTooShort) {
  EXPECT_EQ(scan("xab\nabcd\n", {"abcd"}, record_op()), (Hits{hit(2, 0, "abcd", 2)}));
  EXPECT_EQ(scan("xa\nab\n", {"ab"}, record_op()), (Hits{hit(2, 0, "ab", 2)}));
  EXPECT_EQ(scan("xa\nab\n", {"ab", "zz"}, record_op()), (Hits{hit(2, 0, "ab", 2)}));
}

TEST(KeywordBufferSearch, OccurrenceSeveralRecordsOnReportsItsOwnRecord) {
  const std::string text = "a\nbb\nc\nxq\nd\n";
  EXPECT_EQ(scan(text, {"q"}, {}), (Hits{hit(4, 1, "q", 4)}));
  EXPECT_EQ(scan(text, {"xq\\nd"}, {}), (Hits{hit(4, 0, "xq\nd", 5)}));
  EXPECT_EQ(scan(text, {"q", "zz"}, {}), (Hits{hit(4, 1, "q", 4)}));
  EXPECT_EQ(scan(text, {"q"}, record_op()), (Hits{hit(4, 1, "q", 4)}));
}

TEST(KeywordBufferSearch, KeywordAcrossAReadBoundary) {
  // With 7 bytes of capacity the first read ends after "ab\ncde\n": every
  // keyword below begins in those bytes and ends in the next read.
  const std::string text = "ab\ncde\nfgh\n";
  struct Case {
    std::vector<std::string> patterns;
    Hit want;
  };
  const Case cases[] = {
      {{"\\nf"}, hit(2, 3, "\nf", 3)},
      {{"e\\nf"}, hit(2, 2, "e\nf", 3)},
      {{"e\\nfg"}, hit(2, 2, "e\nfg", 3)},
      {{"de\\nfgh"}, hit(2, 1, "de\nfgh", 3)},
      {{"e\\nf", "zz"}, hit(2, 2, "e\nf", 3)},
  };
  for (const Case& c : cases) {
    for (size_t capacity : {7u, 6u, 5u, 8u}) {
      EXPECT_EQ(scan(text, c.patterns, {}, capacity), Hits{c.want})
          << c.patterns[0] << " capacity " << capacity;
    }
  }
}

TEST(KeywordBufferSearch, KeywordLongerThanTheBuffer) {
  // The buffer grows to hold the keyword; short records keep the record
  // buffer's own reads below the capacity.
  const std::string text = "ab\ncd\nef\ngh\nij\n";
  for (size_t capacity : {3u, 4u, 5u}) {
    EXPECT_EQ(scan(text, {"b\\ncd\\nef\\ng"}, {}, capacity), (Hits{hit(1, 1, "b\ncd\nef\ng", 4)}))
        << capacity;
    EXPECT_EQ(scan(text, {"b\\ncd\\nef\\ng", "j\\n"}, {}, capacity),
              (Hits{hit(1, 1, "b\ncd\nef\ng", 4), hit(5, 1, "j\n", 5, 2)}))
        << capacity;
  }
}

TEST(KeywordBufferSearch, IgnoreCaseAcrossRecords) {
  ScanOptions o;
  o.ignore_case = true;
  const std::string text = "xA\nBy\n";
  EXPECT_EQ(scan(text, {"a\\nb"}, o), (Hits{hit(1, 1, "A\nB", 2)}));
  EXPECT_EQ(scan(text, {"xa\\nb"}, o), (Hits{hit(1, 0, "xA\nB", 2)}));
  EXPECT_EQ(scan(text, {"a\\nb", "Y"}, o), (Hits{hit(1, 1, "A\nB", 2)}));
  EXPECT_TRUE(scan(text, {"a\\nb"}, {}).empty());
  EXPECT_TRUE(scan(text, {"xa\\nb"}, {}).empty());
}

TEST(KeywordBufferSearch, FixedLengthRecords) {
  // Records "xa" and "by" of two bytes each, without terminators.
  EXPECT_TRUE(scan("xaby", {"ab", "cd"}, record_op(), 7, 2).empty());
  EXPECT_EQ(scan("xaby", {"ab", "cd"}, {}, 7, 2), (Hits{hit(1, 1, "ab", 2)}));
  EXPECT_EQ(scan("xaby", {"ab"}, {}, 7, 2), (Hits{hit(1, 1, "ab", 2)}));
  EXPECT_EQ(scan("xabyzzzz", {"abyz"}, {}, 3, 2), (Hits{hit(1, 1, "abyz", 3)}));
  // A match that ends exactly at a record end stays in that record.
  EXPECT_EQ(scan("xaby", {"by"}, {}, 7, 2), (Hits{hit(2, 0, "by", 2)}));
  EXPECT_EQ(scan("xabyxaby", {"xaby"}, {}, 7, 2),
            (Hits{hit(1, 0, "xaby", 2), hit(3, 0, "xaby", 4)}));
}

TEST(KeywordBufferSearch, KeywordMachineSpansRecords) {
  EXPECT_EQ(scan("xa\nby\n", {"a\\nb", "zz"}, {}), (Hits{hit(1, 1, "a\nb", 2)}));
  EXPECT_TRUE(scan("xa\nby\n", {"a\\nb", "zz"}, record_op()).empty());
}

TEST(KeywordBufferSearch, MachineReadingOnReturnsToTheMatchRecord) {
  // 'xa' is accepted in record 1; the machine reads on into record 2 for
  // 'a\nbq' and falls back at 'y'. Record 1 must be current after the match,
  // so that record 2 is searched next and 'y' is found there.
  const std::vector<std::string> patterns = {"xa", "a\\nbq", "y"};
  EXPECT_EQ(scan("xa\nby\nzz\n", patterns, {}),
            (Hits{hit(1, 0, "xa", 1, 1), hit(2, 1, "y", 2, 3)}));
  ScanOptions resume;
  resume.resume_at_match_end = true;
  EXPECT_EQ(scan("xa\nby\nzz\n", patterns, resume),
            (Hits{hit(1, 0, "xa", 1, 1), hit(2, 1, "y", 2, 3)}));
  // The same over a tiny buffer, and with the data running out while the
  // machine reads on: the last record has no terminator.
  EXPECT_EQ(scan("xa\nbz", {"z", "zq"}, {}, 3), (Hits{hit(2, 1, "z", 2, 1)}));
  EXPECT_EQ(scan("xa\nb", {"xa", "a\\nbq"}, {}, 3), (Hits{hit(1, 0, "xa", 1, 1)}));
}

TEST(KeywordBufferSearch, MachineMatchStartInARecordBetween) {
  // The attempt begins at 'b' in record 1; at 'e' in record 3 the machine
  // moves along a failure link into 'cd\ne', which starts in record 2.
  EXPECT_EQ(scan("ab\ncd\neX\n", {"b\\ncd\\nq", "cd\\ne"}, {}),
            (Hits{hit(2, 0, "cd\ne", 3, 2)}));
  EXPECT_EQ(scan("abcdeX", {"bcdq", "cde"}, {}, 7, 2), (Hits{hit(2, 0, "cde", 3, 2)}));
}

TEST(KeywordBufferSearch, AcceptedKeywordSurvivesReadingOnIntoTheNextRecord) {
  // 'ab\n' is accepted at the end of record 1; the machine reads on for
  // 'ab\nyz' and, at the second 'y', a failure link leads to 'yy', which
  // starts later: the match is 'ab\n', and record 2 is searched next.
  const std::vector<std::string> patterns = {"ab\\n", "ab\\nyz", "yy"};
  const std::string text = "xab\nyy\nab\nq\n";
  const Hits want{hit(1, 1, "ab\n", 1, 1), hit(2, 0, "yy", 2, 3), hit(3, 0, "ab\n", 3, 1)};
  for (size_t capacity : {3u, 5u, 7u, 64u}) {
    EXPECT_EQ(scan(text, patterns, {}, capacity), want) << capacity;
    EXPECT_EQ(scan(text, patterns, record_op(), capacity), want) << capacity;
  }
  ScanOptions resume;
  resume.resume_at_match_end = true;
  EXPECT_EQ(scan("aaaa\n", {"aa", "zz"}, resume), (Hits{hit(1, 0, "aa", 1), hit(1, 2, "aa", 1)}));
}

TEST(KeywordBufferSearch, KeywordOnTheFailureChainStartsInALaterRecord) {
  // At 'd' the machine spells 'ab\ncd' from record 1; 'cd', which ends
  // there too, starts in record 2 and is the match, with record 2's facts.
  EXPECT_EQ(scan("ab\ncd\ny\n", {"ab\\ncd\\nx", "cd"}, {}, 4),
            (Hits{hit(2, 0, "cd", 2, 2)}));
  EXPECT_EQ(scan("ab\n\n\ncd\ny\n", {"ab\\n\\n\\ncd\\nx", "cd"}, {}, 3),
            (Hits{hit(4, 0, "cd", 4, 2)}));
  // Fixed records of two bytes: 'bcd' starts in record 2.
  EXPECT_EQ(scan("abcdeX", {"abcdq", "bcd"}, {}, 7, 2), (Hits{hit(1, 1, "bcd", 2, 2)}));
  EXPECT_EQ(scan("abcdeX", {"abcdeq", "cde"}, {}, 7, 2), (Hits{hit(2, 0, "cde", 3, 2)}));
}

TEST(KeywordBufferSearch, EmptyKeywordFindsNothingAndEndsTheInput) {
  for (uint32_t mode : {kScanRecord, kScanBuffer}) {
    ScanOptions o;
    o.mode = mode;
    EXPECT_TRUE(scan("abc\n\nx\n", {"()"}, o).empty());
    EXPECT_EQ(scan("abc\n\nx\n", {"()", "x"}, o), (Hits{hit(3, 0, "x", 3, 2)}));
  }
}

// Scanning a long file leaves nothing pinned behind the search, so the
// buffer never has to grow beyond its capacity.
TEST(KeywordBufferSearch, LongScanKeepsTheBufferSmall) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "abcdefgh\n";
  text += "xyz\n";
  const std::vector<std::vector<std::string>> sets = {{"xyz"}, {"h\\nxyz"}, {"xyz", "qq"}};
  for (const auto& patterns : sets) {
    for (uint32_t mode : {kScanRecord, kScanBuffer}) {
      auto set = keywords(patterns);
      ScanFile file(text, 16, 4);
      ScanOptions o;
      o.mode = mode;
      Hits hits = scan_all(file.rb, set.get(), o);
      EXPECT_EQ(file.fb.capacity, 16u) << patterns[0] << " mode " << mode;
      if (mode == kScanBuffer || patterns[0] != "h\\nxyz") {
        ASSERT_EQ(hits.size(), 1u) << patterns[0];
        EXPECT_EQ(hits[0].text.substr(hits[0].text.size() - 3), "xyz");
      }
    }
  }
}

// A machine that stays away from the root across many short records (each
// line feed extends a run of line feeds that 'n\n\n\nx' begins with) keeps
// only the records its current text spans, not every record since the
// first: the buffer keeps its capacity, and the match's record is right.
TEST(KeywordBufferSearch, LongAttemptAcrossRecordsKeepsTheBufferSmall) {
  std::string text(400, '\n');
  text += "x\n";
  for (bool with_table : {true, false}) {
    const size_t saved = keyword_table_limit;
    keyword_table_limit = with_table ? saved : 0;
    auto set = keywords({"\\n\\n\\n\\nx", "q"});
    ScanFile file(text, 16, 4);
    const Hits hits = scan_all(file.rb, set.get(), {});
    keyword_table_limit = saved;
    EXPECT_EQ(hits, (Hits{hit(397, 0, "\n\n\n\nx", 401)})) << with_table;
    EXPECT_EQ(file.fb.capacity, 16u) << with_table;
  }
}

// Every search over a scan file read through a file buffer of a few bytes
// gives the matches that the same search gives over the whole text held as
// one string, with record numbers and indexes counted in the text.
TEST(KeywordBufferSearch, TinyBufferAgreesWithTheWholeText) {
  std::mt19937 rng(777);
  const char alphabet[] = "abB\n";
  auto draw = [&](size_t n, bool allow_newline) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      char c = alphabet[rng() % (allow_newline ? 4 : 3)];
      s += c;
    }
    return s;
  };
  auto escape = [](const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
  };
  for (int round = 0; round < 1500; ++round) {
    const size_t count = rng() % 3 == 0 ? 1 : 2 + rng() % 3;
    std::vector<std::string> patterns;
    for (size_t i = 0; i < count; ++i) patterns.push_back(escape(draw(1 + rng() % 6, true)));
    const std::string text = draw(rng() % 60, true);
    ScanOptions o;
    o.longest = rng() % 2;
    o.ignore_case = rng() % 2;
    o.resume_at_match_end = true;
    auto set = keywords(patterns);
    const size_t capacity = 2 + rng() % 9;
    std::string label = "capacity " + std::to_string(capacity) + " longest " +
                        std::to_string(o.longest) + " icase " + std::to_string(o.ignore_case) +
                        " text '" + escape(text) + "' patterns";
    for (const auto& p : patterns) label += " '" + p + "'";
    SCOPED_TRACE(label);

    o.mode = kScanBuffer;
    {
      ScanFile file(text, capacity, 3);
      Hits got = scan_all(file.rb, set.get(), o);
      ASSERT_EQ(got, test::reference_hits(set.get(), text, o.longest, o.ignore_case))
          << "buffer operation, " << label;
    }
    o.mode = kScanRecord;
    {
      ScanFile file(text, capacity, 3);
      Hits got = scan_all(file.rb, set.get(), o);
      ASSERT_EQ(got, test::reference_record_hits(set.get(), text, o.longest, o.ignore_case))
          << "record operation, " << label;
    }
  }
}

}  // namespace
}  // namespace vornik
