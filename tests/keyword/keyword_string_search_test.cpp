// The three keyword searches in string scan: through match_string as the
// program's own callers use it, and directly over a one-record buffer where
// the test needs to see where the scan stopped.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "keyword_test_support.h"
#include "match/dispatch.h"

namespace vornik {
namespace {

using test::keyword_set;
using test::keywords;
using test::string_search;

struct Expect {
  bool found;
  int64_t index = 0;
  size_t length = 0;
  int32_t sequence = 0;
  uint32_t expression = 0;
};

void expect_match(PatternSet* set, const std::string& text, const Expect& want,
                  uint32_t longest = 1, uint32_t ignore_case = 0) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text.c_str());
  MatchRecord* m = match_string(set, longest, 0, 0, s, s, ignore_case);
  ASSERT_EQ(m != nullptr, want.found) << "'" << text << "'";
  if (!m) return;
  EXPECT_EQ(m->match_index, want.index) << text;
  EXPECT_EQ(m->match_length, want.length) << text;
  EXPECT_EQ(m->record_start, 0u) << text;
  EXPECT_EQ(m->match_start, static_cast<size_t>(want.index)) << text;
  EXPECT_EQ(m->first_record_number, 1u) << text;
  EXPECT_EQ(m->sequence_number, want.sequence) << text;
  EXPECT_EQ(m->expression_number, want.expression) << text;
}

TEST(SingleKeywordString, FindsTheLeftmostOccurrence) {
  struct Case {
    const char* keyword;
    const char* text;
    Expect want;
  };
  const Case cases[] = {
      {"abcd", "xxabcd", {true, 2, 4, 1, 9}},  // the last alignment ends at the end
      {"abcd", "xxabc", {false}},
      {"abcd", "abcdabcd", {true, 0, 4, 1, 9}},
      {"abcd", "ababcabcd", {true, 5, 4, 1, 9}},
      {"aaab", "aaaaaab", {true, 3, 4, 1, 9}},
      {"abc", "xxabc", {true, 2, 3, 1, 9}},
      {"abc", "xxab", {false}},
      {"abc", "ababc", {true, 2, 3, 1, 9}},
      {"bc", "abc", {true, 1, 2, 1, 9}},
      {"c", "abc", {true, 2, 1, 1, 9}},
      {"ab", "xa", {false}},  // a first-byte hit whose rest lies past the end
      {"a\\x00", "abc", {true, 0, 1, 1, 9}},
      {"()", "abc", {false}},  // an empty keyword never matches
      {"()", "", {false}},
      {"abcd", "", {false}},
  };
  for (const Case& c : cases) {
    auto set = keyword_set({{c.keyword, 9}});
    expect_match(set.get(), c.text, c.want);
  }
}

TEST(SingleKeywordString, IgnoreCaseComparesThroughTheLowerCaseMapping) {
  struct Case {
    const char* keyword;
    const char* text;
    bool plain, folded;
    int64_t index;
  };
  const Case cases[] = {
      {"Abcd", "xABCDx", false, true, 1},
      {"Abcd", "abcd", false, true, 0},
      {"Abcd", "xAbcd", true, true, 1},
      {"Ab", "xaB", false, true, 1},
      {"a", "xA", false, true, 1},
      {"1@[", "x1@[", true, true, 1},
      // Only ASCII letters fold: '@' and '`', '[' and '{' stay apart.
      {"a[", "A{", false, false, 0},
      {"@bcd", "`BCD", false, false, 0},
      // The shift of the skip search must consider both cases of the byte
      // after the window.
      {"abcD", "xxxxdabcd", false, true, 5},
  };
  for (const Case& c : cases) {
    auto set = keyword_set({{c.keyword, 1}});
    expect_match(set.get(), c.text, {c.plain, c.index, std::strlen(c.keyword), 1, 1}, 1, 0);
    expect_match(set.get(), c.text, {c.folded, c.index, std::strlen(c.keyword), 1, 1}, 1, 1);
  }
}

TEST(SingleKeywordString, StringAfterTheRecordStart) {
  // Offsets count from the record start the caller gives.
  auto set = keyword_set({{"cd", 1}});
  const std::string text = "abcdcd";
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text.c_str());
  MatchRecord* m = match_string(set.get(), 1, 0, 0, s + 3, s, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->match_start, 4u);
  EXPECT_EQ(m->match_index, 4);
}

TEST(SingleKeywordString, TagsOnlyWhenWantedAndDeclared) {
  auto tagged = keyword_set({{"ab(cd)e", 1}});
  const std::string text = "xxabcde";
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text.c_str());
  MatchRecord* m = match_string(tagged.get(), 1, 0, 1, s, s, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->tags_captured, 1u);
  ASSERT_EQ(m->tag_table, &tagged->keyword_set->tag_tables[0]);
  int64_t offset = 0;
  size_t length = 0;
  ASSERT_TRUE(get_tag(m, 1, 1, &offset, &length));
  EXPECT_EQ(offset, 4);
  EXPECT_EQ(length, 2u);

  m = match_string(tagged.get(), 1, 0, 0, s, s, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->tags_captured, 0u);
  EXPECT_EQ(m->tag_table, nullptr);

  // Tags wanted, but the set declares none: the request is reduced.
  auto plain = keyword_set({{"abcde", 1}});
  auto s2 = string_search(plain.get(), text, 0, true, false, true);
  ASSERT_TRUE(s2.found);
  EXPECT_EQ(s2.m.tags_captured, 0u);
  EXPECT_EQ(s2.m.tag_table, nullptr);
}

TEST(KeywordMachineString, LongestAndShortest) {
  struct Case {
    std::vector<std::string> keywords;
    const char* text;
    uint32_t longest;
    Expect want;
  };
  const Case cases[] = {
      {{"he", "hers"}, "hers", 1, {true, 0, 4, 2, 2}},
      {{"he", "hers"}, "hers", 0, {true, 0, 2, 1, 1}},
      {{"hers", "he"}, "xhe", 1, {true, 1, 2, 2, 2}},
      // 'abc' is accepted at 'c'; 'd' keeps the machine off the root; 'x'
      // drops it there, and the last keyword accepted is reported.
      {{"abc", "abcde"}, "abcdx", 1, {true, 0, 3, 1, 1}},
      {{"abc", "abcde"}, "abcde", 1, {true, 0, 5, 2, 2}},
      {{"abcx", "bcd"}, "abcd", 1, {true, 1, 3, 2, 2}},
      {{"she", "he"}, "ushers", 1, {true, 1, 3, 1, 1}},
      {{"she", "he"}, "uhes", 1, {true, 1, 2, 2, 2}},
      // A keyword that ends on the failure chain of the node reached is
      // found there: 'abc' is read, and 'b' ('c') ends inside it.
      {{"abcd", "b"}, "abcx", 1, {true, 1, 1, 2, 2}},
      {{"abcd", "c"}, "abcx", 1, {true, 2, 1, 2, 2}},
      {{"abcd", "c"}, "abcx", 0, {true, 2, 1, 2, 2}},
      {{"abcd", "b"}, "xbcx", 1, {true, 1, 1, 2, 2}},
      // Of several keywords ending at one byte the leftmost wins, in both
      // modes: 'bc' and 'c' end with 'abc'.
      {{"abcd", "c", "bc"}, "abcx", 1, {true, 1, 2, 3, 3}},
      {{"abcd", "c", "bc"}, "abcx", 0, {true, 1, 2, 3, 3}},
      // Reading on after 'bc' on the failure chain: 'bcx' starts as early
      // and is longer.
      {{"abcd", "bc", "bcx"}, "abcxy", 1, {true, 1, 3, 3, 3}},
      // Shortest: the first keyword to end, though another starts earlier.
      {{"abcd", "bc"}, "abcd", 0, {true, 1, 2, 2, 2}},
      {{"abcd", "bc"}, "abcd", 1, {true, 0, 4, 1, 1}},
      // A failure link after an accepted keyword leads to a keyword that
      // starts later: the accepted one is the match.
      {{"abc", "bcd"}, "abcd", 1, {true, 0, 3, 1, 1}},
      {{"abc", "bcd"}, "abcd", 0, {true, 0, 3, 1, 1}},
      {{"ab", "bcd"}, "abcd", 1, {true, 0, 2, 1, 1}},
      {{"aa", "zz"}, "aaaa", 1, {true, 0, 2, 1, 1}},
      // A keyword found on the failure chain while a longer text is read
      // is replaced by a later one that starts earlier.
      {{"abcd", "abcx", "c"}, "abcx", 1, {true, 0, 4, 2, 2}},
      {{"ab", "cd"}, "xxx", 1, {false}},
      {{"ab", "cd"}, "", 1, {false}},
  };
  for (const Case& c : cases) {
    auto set = keywords(c.keywords);
    expect_match(set.get(), c.text, c.want, c.longest);
  }
}

TEST(KeywordMachineString, DuplicateKeywordReportsTheFirst) {
  auto set = keyword_set({{"ab", 5}, {"ab", 7}});
  expect_match(set.get(), "xab", {true, 1, 2, 1, 5});
  expect_match(set.get(), "xab", {true, 1, 2, 1, 5}, 0);
}

TEST(KeywordMachineString, IgnoreCase) {
  auto set = keywords({"Foo", "bar"});
  expect_match(set.get(), "xFOO", {true, 1, 3, 1, 1}, 1, 1);
  expect_match(set.get(), "xBaR", {true, 1, 3, 2, 2}, 1, 1);
  expect_match(set.get(), "xFOO", {false}, 1, 0);
  expect_match(set.get(), "xBaR", {false}, 1, 0);
  expect_match(set.get(), "Foo", {true, 0, 3, 1, 1}, 1, 0);
}

TEST(KeywordMachineString, IgnoreCaseKeepsKeywordsThatDifferOnlyInCase) {
  // 'ab' and 'Ac' share no edge when case counts, but one path when it is
  // ignored; both must still be found.
  auto set = keywords({"ab", "Ac"});
  for (const char* text : {"ac", "AC", "aC", "xAc"}) {
    const size_t at = text[0] == 'x' ? 1 : 0;
    expect_match(set.get(), text, {true, static_cast<int64_t>(at), 2, 2, 2}, 1, 1);
    expect_match(set.get(), text, {true, static_cast<int64_t>(at), 2, 2, 2}, 0, 1);
  }
  expect_match(set.get(), "AB", {true, 0, 2, 1, 1}, 1, 1);
  expect_match(set.get(), "ac", {false}, 1, 0);
  // Equal after folding: the first keeps the match, with its numbers.
  auto twins = keyword_set({{"aB", 5}, {"Ab", 7}, {"abc", 8}});
  expect_match(twins.get(), "xAB", {true, 1, 2, 1, 5}, 1, 1);
  expect_match(twins.get(), "xABC", {true, 1, 3, 3, 8}, 1, 1);
  expect_match(twins.get(), "xAb", {true, 1, 2, 2, 7}, 1, 0);
  // A folded copy of a prefix of a longer keyword.
  auto nested = keywords({"ABCD", "b", "bC"});
  expect_match(nested.get(), "abcx", {true, 1, 2, 3, 3}, 1, 1);
  expect_match(nested.get(), "abcx", {true, 1, 1, 2, 2}, 0, 1);
}

TEST(KeywordMachineString, EmptyKeywordInTheSet) {
  auto set = keyword_set({{"()", 4}, {"cd", 5}, {"ab", 6}});
  expect_match(set.get(), "xxab", {true, 2, 2, 3, 6});
  expect_match(set.get(), "cd", {true, 0, 2, 2, 5});
  expect_match(set.get(), "xyz", {false});
}

TEST(KeywordMachineString, TagsOfTheMatchedPattern) {
  auto set = keywords({"a(b)", "c(d)e"});
  const std::string text = "xcde";
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text.c_str());
  MatchRecord* m = match_string(set.get(), 1, 0, 1, s, s, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->sequence_number, 2);
  EXPECT_EQ(m->tag_table, &set->keyword_set->tag_tables[1]);
  int64_t offset = 0;
  size_t length = 0;
  ASSERT_TRUE(get_tag(m, 1, 1, &offset, &length));
  EXPECT_EQ(offset, 2);
  EXPECT_EQ(length, 1u);
}

TEST(KeywordMachineString, ScanPositionIsWhereTheSearchStopped) {
  struct Case {
    std::vector<std::string> keywords;
    const char* text;
    uint32_t longest;
    size_t stop;
  };
  const Case cases[] = {
      {{"abc", "abcde"}, "abcdx", 1, 4},  // the byte that sent it to the root
      {{"abc", "abcde"}, "abcdx", 0, 2},  // the accepted byte
      {{"abc", "abcde"}, "abcd", 1, 4},   // the end of the string
      {{"ab", "cd"}, "xyz", 1, 3},
  };
  for (const Case& c : cases) {
    auto set = keywords(c.keywords);
    const std::string text = c.text;
    auto s = string_search(set.get(), text, 0, c.longest);
    EXPECT_EQ(s.rb.scan_pos, c.stop) << c.text;
  }
}

TEST(SingleKeywordString, ScanPositionIsTheMatchStart) {
  for (const char* keyword : {"cd", "cdef"}) {
    auto set = keywords({keyword});
    const std::string text = "abcdefg";
    auto s = string_search(set.get(), text, 1);
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.rb.scan_pos, 2u) << keyword;
  }
}

// The single-keyword searches against a plain leftmost search, over many
// random texts from a small alphabet, so that partial matches, repeated
// bytes and every shift of the skip table occur.
TEST(SingleKeywordString, AgreesWithPlainSearchOnRandomTexts) {
  std::mt19937 rng(12345);
  const char alphabet[] = "abAB";
  auto draw = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % 4];
    return s;
  };
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string keyword = draw(1 + rng() % 7);
    const std::string text = draw(rng() % 40);
    const bool ignore_case = rng() % 2;
    auto set = keywords({keyword});
    size_t from = text.empty() ? 0 : rng() % (text.size() + 1);
    size_t want = ignore_case ? lower(text).find(lower(keyword), from) : text.find(keyword, from);
    auto s = string_search(set.get(), text, from, true, ignore_case);
    ASSERT_EQ(s.found, want != std::string::npos) << keyword << " in " << text << " from " << from;
    if (s.found) {
      ASSERT_EQ(s.m.match_start, want) << keyword << " in " << text << " from " << from;
      ASSERT_EQ(s.m.match_length, keyword.size());
    }
  }
}

// Bytes on both sides of the letter ranges and above 127 (whose low seven
// bits look like letters), in texts long enough for the searches that test
// a word of alignments at a time: only A-Z and a-z fold into each other.
TEST(SingleKeywordString, AgreesWithPlainSearchOnEveryKindOfByte) {
  std::mt19937 rng(2718);
  const std::string alphabet("aAzZ@[`{\xc1\xe1\xda\xfa\x80\xff\n\x00t", 16);
  auto fold = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string keyword;
    const size_t m = 1 + rng() % 5;
    while (keyword.size() < m) {
      const char c = alphabet[rng() % alphabet.size()];
      if (c != 0) keyword += c;  // a keyword holds no NUL
    }
    std::string text;
    const size_t n = rng() % 100;
    for (size_t i = 0; i < n; ++i) text += alphabet[rng() % alphabet.size()];
    if (n > m && rng() % 2) text.replace(rng() % (n - m), m, keyword);  // often a hit
    const bool ignore_case = rng() % 2;
    std::string pattern;
    for (unsigned char c : keyword) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      pattern += hex;
    }
    auto set = keywords({pattern});
    const size_t from = rng() % (text.size() + 1);
    const size_t want =
        ignore_case ? fold(text).find(fold(keyword), from) : text.find(keyword, from);
    auto s = string_search(set.get(), text, from, true, ignore_case);
    ASSERT_EQ(s.found, want != std::string::npos) << "round " << round;
    if (s.found) {
      ASSERT_EQ(s.m.match_start, want) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace vornik
