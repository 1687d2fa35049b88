// Keyword pattern parsing (escapes, tags, their limits, unbalanced
// parentheses), the building of keyword sets, the engine type each set
// gets, the skip table and the shape of the keyword machine.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/compile_error.h"
#include "keyword/keyword_engine.h"
#include "keyword/keyword_set.h"
#include "keyword_test_support.h"
#include "patterns/pattern_input.h"
#include "run/run_state.h"

namespace vornik {
namespace {

using test::keyword_set;
using test::keywords;

struct Parsed {
  std::string keyword;
  size_t length = 0;
  uint8_t has_tags = 0;
  TagTable table;
};

Parsed parse(const std::string& pattern) {
  std::vector<uint8_t> text(pattern.begin(), pattern.end());
  text.push_back(0);
  Parsed p;
  CompileError error;
  p.length = parse_keyword_pattern(text.data(), &p.has_tags, &p.table, 1, 1, &error);
  EXPECT_EQ(error.status, kCompileOk) << pattern;
  p.keyword.assign(reinterpret_cast<const char*>(text.data()), p.length);
  return p;
}

TEST(KeywordPattern, DecodesEscapesAndLiteralParentheses) {
  struct Case {
    const char* pattern;
    std::string keyword;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"a)b", "a)b"},
      {"a\\(b", "a(b"},
      {"a\\)\\\\b", "a)\\b"},
      {"\\x41\\102c\\S\\t", "ABc \t"},
      {"\\q\\x", "qx"},
      {"ab\\0cd", "ab"},  // a decoded NUL ends the keyword
      {"()", ""},
      {"", ""},
      {"a\\", "a"},       // a trailing backslash decodes to NUL
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.pattern);
    EXPECT_EQ(p.keyword, c.keyword) << c.pattern;
    EXPECT_EQ(p.length, c.keyword.size()) << c.pattern;
  }
  EXPECT_EQ(parse("a)b").has_tags, 0);
  EXPECT_EQ(parse("a\\(b").table.tag_count, 0u);
}

TEST(KeywordPattern, OneTag) {
  Parsed p = parse("ab(cd)e");
  EXPECT_EQ(p.keyword, "abcde");
  EXPECT_EQ(p.has_tags, 1);
  ASSERT_EQ(p.table.tag_count, 1u);
  ASSERT_EQ(p.table.entries.size(), 1u);
  EXPECT_EQ(p.table.entries[0].code, 33);
  EXPECT_EQ(p.table.entries[0].start_offset, 2u);
  EXPECT_EQ(p.table.entries[0].length, 2u);
  EXPECT_EQ(p.table.level_masks[0], 1u);
  for (int level = 1; level < 8; ++level) EXPECT_EQ(p.table.level_masks[level], 0u);
}

TEST(KeywordPattern, NestedTagsInOrderOfOpening) {
  Parsed p = parse("a(b(c)d)e(f)");
  EXPECT_EQ(p.keyword, "abcdef");
  ASSERT_EQ(p.table.tag_count, 3u);
  struct Want {
    uint8_t code;
    uint32_t offset, length;
  };
  const Want want[] = {{33, 1, 3}, {65, 2, 1}, {34, 5, 1}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p.table.entries[i].code, want[i].code) << i;
    EXPECT_EQ(p.table.entries[i].start_offset, want[i].offset) << i;
    EXPECT_EQ(p.table.entries[i].length, want[i].length) << i;
  }
  EXPECT_EQ(p.table.level_masks[0], 3u);
  EXPECT_EQ(p.table.level_masks[1], 1u);
}

TEST(KeywordPattern, TagCountsAreCumulativePerLevel) {
  // The second level-2 tag is 2.2 although it lies in another level-1 tag.
  Parsed p = parse("(a(b))(c(d))");
  EXPECT_EQ(p.keyword, "abcd");
  ASSERT_EQ(p.table.tag_count, 4u);
  EXPECT_EQ(p.table.entries[3].code, 2 * 32 + 2);
  EXPECT_EQ(p.table.entries[3].start_offset, 3u);
  EXPECT_EQ(p.table.level_masks[1], 3u);
}

TEST(KeywordPattern, ParenthesesBeyondTheTagLimitsAreLiteral) {
  // Eight levels open tags; the ninth "(" is a byte, and so is the ")" left
  // over at depth 0.
  Parsed deep = parse("(((((((((x)))))))))");
  EXPECT_EQ(deep.keyword, "(x)");
  EXPECT_EQ(deep.table.tag_count, 8u);
  // 32 tags per level; the 33rd "(" is a byte.
  std::string many;
  for (int i = 0; i < 33; ++i) many += "(a)";
  Parsed wide = parse(many);
  EXPECT_EQ(wide.keyword, std::string(32, 'a') + "(a)");
  EXPECT_EQ(wide.table.tag_count, 32u);
  EXPECT_EQ(wide.table.level_masks[0], 0xFFFFFFFFu);
  EXPECT_EQ(wide.table.entries[30].code, 32 + 31);
}

// Runs `body` in a death test with standard output sent to a file, and
// returns what it wrote there. The child is forked (the default death test
// style), so it writes to the file this process named.
std::string stdout_of_death(void (*body)()) {
  char name[] = "/tmp/vornik-kw-out-XXXXXX";
  int fd = mkstemp(name);
  close(fd);
  const std::string path = name;
  EXPECT_EXIT(
      {
        int out = open(path.c_str(), O_WRONLY | O_TRUNC);
        dup2(out, 1);
        body();
      },
      testing::ExitedWithCode(1000 & 0xFF),
      "\r?\nUnbalanced Parenthesis in Expression Pattern\\.\r?\n"
      "Sequence Number:      2, Expression Number:     17\\.");
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  unlink(path.c_str());
  return ss.str();
}

TEST(KeywordPattern, TagsAfterADecodedNulKeepOnlyWhatTheKeywordHolds) {
  struct Case {
    const char* pattern;
    std::string keyword;
    uint32_t start, length;
  } cases[] = {
      {"ab\\0c(d)", "ab", 2, 0},    // wholly after the end
      {"ab(\\0cd)", "ab", 2, 0},    // starts at the end
      {"a(b\\0cd)", "ab", 1, 1},    // starts inside, ends past the end
      {"(ab\\0cd)", "ab", 0, 2},    // reaches past the end
      {"(ab)\\0", "ab", 0, 2},      // inside: unchanged
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.pattern);
    EXPECT_EQ(p.keyword, c.keyword) << c.pattern;
    ASSERT_EQ(p.table.entries.size(), 1u) << c.pattern;
    EXPECT_EQ(p.table.entries[0].start_offset, c.start) << c.pattern;
    EXPECT_EQ(p.table.entries[0].length, c.length) << c.pattern;
  }
  // A match reports no text for a tag that lies past the keyword, and only
  // the keyword's part of one that reaches past it.
  auto set = keywords({"x\\0(cd)", "(yz\\0w)"});
  const std::string text = "axbyz";
  test::StringScan first = test::string_search(set.get(), text, 0, true, false, true);
  ASSERT_TRUE(first.found);
  EXPECT_EQ(first.m.match_start, 1u);
  int64_t offset = 0;
  size_t length = 0;
  EXPECT_FALSE(get_tag(&first.m, 1, 1, &offset, &length));
  test::StringScan second = test::string_search(set.get(), text, 2, true, false, true);
  ASSERT_TRUE(second.found);
  ASSERT_TRUE(get_tag(&second.m, 1, 1, &offset, &length));
  EXPECT_EQ(offset, 3);
  EXPECT_EQ(length, 2u);
}

// An unclosed "(" comes back with the pattern's numbers and its text as
// written, though the decoding has overwritten it by then.
TEST(KeywordPatternErrors, UnclosedParenthesisComesBackAsAValue) {
  struct Case {
    const char* pattern;
    CompileStatus status;
  } cases[] = {
      {"a(b", kCompileUnbalancedKeyword},
      {"(a(b)", kCompileUnbalancedKeyword},
      {"\\x41\\(b(c\\)", kCompileUnbalancedKeyword},  // escapes decoded before the end
      {"(", kCompileUnbalancedKeyword},
      {"a)b(c)", kCompileOk},
      {"a\\(b", kCompileOk},
      {"(((((((((x))))))))", kCompileOk},  // the ninth "(" is a byte
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> text(c.pattern, c.pattern + std::strlen(c.pattern) + 1);
    uint8_t has_tags = 0;
    TagTable table;
    CompileError error;
    const size_t length = parse_keyword_pattern(text.data(), &has_tags, &table, 4, 9, &error);
    EXPECT_EQ(error.status, c.status) << c.pattern;
    if (c.status == kCompileOk) {
      EXPECT_EQ(error.text, "") << c.pattern;
      continue;
    }
    EXPECT_EQ(length, 0u) << c.pattern;
    EXPECT_EQ(error.sequence_number, 4u) << c.pattern;
    EXPECT_EQ(error.expression_number, 9u) << c.pattern;
    EXPECT_EQ(error.text, c.pattern);
  }
}

// Both builders (one keyword, the machine) hand the first unbalanced
// pattern back with its position in the set, and build nothing.
TEST(KeywordPatternErrors, BuildersReturnTheFirstUnbalancedPattern) {
  struct Case {
    std::vector<std::pair<std::string, uint32_t>> patterns;
    uint32_t sequence, expression;
    const char* text;
  } cases[] = {
      {{{"a(b", 5}}, 1, 5, "a(b"},
      {{{"ok", 3}, {"a(b", 17}}, 2, 17, "a(b"},
      {{{"x", 1}, {"(y", 2}, {"(z", 3}}, 2, 2, "(y"},
      {{{"ab", 1}, {"cd", 2}, {"e(f(g)", 30}}, 3, 30, "e(f(g)"},
  };
  for (const Case& c : cases) {
    CompileError error;
    auto set = keyword_set(c.patterns, &error);
    EXPECT_EQ(set->keyword_set, nullptr) << c.text;
    EXPECT_EQ(error.status, kCompileUnbalancedKeyword) << c.text;
    EXPECT_EQ(error.sequence_number, c.sequence) << c.text;
    EXPECT_EQ(error.expression_number, c.expression) << c.text;
    EXPECT_EQ(error.text, c.text);
  }
  CompileError fine;
  fine.status = kCompileUnbalancedKeyword;  // overwritten by every build
  auto set = keyword_set({{"a(b)", 1}, {"c", 2}}, &fine);
  EXPECT_NE(set->keyword_set, nullptr);
  EXPECT_EQ(fine.status, kCompileOk);
}

void build_and_report(std::vector<std::pair<std::string, uint32_t>> patterns) {
  CompileError error;
  keyword_set(std::move(patterns), &error);
  serve_run(&run_host());  // the report is the run's
  report_compile_error(error);
}

TEST(KeywordPatternDeathTest, UnbalancedParenthesisEndsTheRun) {
  std::string out = stdout_of_death([] {
    // The second pattern of the set is unbalanced: it is reported with its
    // position in the set and its own expression number.
    build_and_report({{"ok", 3}, {"a(b", 17}});
  });
  EXPECT_NE(out.find("Use '-q' Option to View Expression(s)."), std::string::npos) << out;
}

TEST(KeywordPatternDeathTest, UnclosedInnerTagEndsTheRun) {
  EXPECT_EXIT(build_and_report({{"(a(b)", 9}}), testing::ExitedWithCode(1000 & 0xFF),
              "Sequence Number:      1, Expression Number:      9\\.");
}

TEST(KeywordSet, EngineTypeFollowsKeywordCountAndDecodedLength) {
  struct Case {
    std::vector<std::string> patterns;
    uint32_t type;
  };
  const Case cases[] = {
      {{"abc"}, kEngineShortKeyword},
      {{"abcd"}, kEngineLongKeyword},
      {{"a"}, kEngineShortKeyword},
      {{"\\x41bc"}, kEngineShortKeyword},  // six bytes of text, three decoded
      {{"a(b)cd"}, kEngineLongKeyword},
      {{"()"}, kEngineShortKeyword},
      {{"ab", "cd"}, kEngineMultiKeyword},
      {{"a", "a", "a"}, kEngineMultiKeyword},
  };
  for (const Case& c : cases) {
    auto set = keywords(c.patterns);
    ASSERT_NE(set->keyword_set, nullptr);
    EXPECT_EQ(set->engine_type, c.type) << c.patterns[0];
    EXPECT_EQ(set->keyword_set->pattern_count, c.patterns.size());
    EXPECT_EQ(set->keyword_set->single != nullptr, c.patterns.size() == 1);
    EXPECT_EQ(set->keyword_set->machine != nullptr, c.patterns.size() > 1);
  }
}

TEST(KeywordSet, SingleKeywordRecord) {
  auto set = keyword_set({{"x\\x41(y)z", 42}});
  const SingleKeyword* k = set->keyword_set->single;
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->text, "xAyz");
  EXPECT_EQ(k->length, 4u);
  EXPECT_EQ(k->expression_number, 42u);
  EXPECT_EQ(k->skip_table.size(), 256u);
  EXPECT_TRUE(set->keyword_set->has_tag_tables);
  ASSERT_EQ(set->keyword_set->tag_tables.size(), 1u);
  EXPECT_EQ(set->keyword_set->tag_tables[0].entries[0].start_offset, 2u);
  EXPECT_EQ(set->keyword_set->has_tags, std::vector<uint8_t>{1});

  auto short_set = keyword_set({{"xyz", 1}});
  EXPECT_TRUE(short_set->keyword_set->single->skip_table.empty());
  EXPECT_FALSE(short_set->keyword_set->has_tag_tables);
  EXPECT_TRUE(short_set->keyword_set->tag_tables.empty());
  EXPECT_TRUE(short_set->keyword_set->has_tags.empty());
}

TEST(KeywordSet, NoPatternDeliveredGivesNoSet) {
  CompileError error;
  ListPatternSource none({});
  EXPECT_EQ(build_keyword_set(none, 0, &error), nullptr);
  EXPECT_EQ(error.status, kCompileOk);
  ListPatternSource none_again({});
  EXPECT_EQ(build_keyword_set(none_again, 3, &error), nullptr);
  EXPECT_EQ(error.status, kCompileOk);
}

TEST(KeywordSet, TagTablesByPositionOnlyWhenSomePatternHasTags) {
  auto set = keywords({"ab", "c(d)", "ef"});
  const KeywordSet* ks = set->keyword_set;
  ASSERT_TRUE(ks->has_tag_tables);
  EXPECT_EQ(ks->has_tags, (std::vector<uint8_t>{0, 1, 0}));
  ASSERT_EQ(ks->tag_tables.size(), 3u);
  EXPECT_EQ(ks->tag_tables[0].tag_count, 0u);
  EXPECT_EQ(ks->tag_tables[1].tag_count, 1u);
  EXPECT_EQ(ks->tag_tables[1].entries[0].start_offset, 1u);

  auto plain = keywords({"ab", "cd"});
  EXPECT_FALSE(plain->keyword_set->has_tag_tables);
  EXPECT_TRUE(plain->keyword_set->tag_tables.empty());
}

TEST(SkipTable, LastOccurrenceWinsAndOthersShiftPastTheWindow) {
  SingleKeyword k;
  k.text = "abca";
  k.length = 4;
  build_skip_table(&k);
  ASSERT_EQ(k.skip_table.size(), 256u);
  EXPECT_EQ(k.skip_table['a'], 1u);
  EXPECT_EQ(k.skip_table['b'], 3u);
  EXPECT_EQ(k.skip_table['c'], 2u);
  EXPECT_EQ(k.skip_table['z'], 5u);
  EXPECT_EQ(k.skip_table[0], 5u);
  EXPECT_EQ(k.skip_table['A'], 5u);
}

TEST(KeywordMachine, TrieNumberingDepthsAndFailureLinks) {
  auto set = keyword_set({{"he", 10}, {"she", 20}, {"his", 30}, {"hers", 40}});
  const KeywordMachine* m = set->keyword_set->machine;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->pattern_count, 4u);
  ASSERT_EQ(m->nodes.size(), 10u);
  EXPECT_EQ(m->root, m->nodes[0]);
  EXPECT_EQ(m->root->failure_link, m->root);
  for (size_t i = 0; i < m->nodes.size(); ++i) EXPECT_EQ(m->nodes[i]->node_number, i);
  // Node numbers in creation order: he = 1 2, she = 3 4 5, his = 6 7, hers = 8 9.
  struct Want {
    uint32_t depth, failure, expression, sequence;
  };
  const Want want[] = {{0, 0, 0, 0},  {1, 0, 0, 0}, {2, 0, 10, 1}, {1, 0, 0, 0},  {2, 1, 0, 0},
                       {3, 2, 20, 2}, {2, 0, 0, 0}, {3, 3, 30, 3}, {3, 0, 0, 0}, {4, 3, 40, 4}};
  for (size_t i = 0; i < 10; ++i) {
    const KeywordNode* n = m->nodes[i];
    EXPECT_EQ(n->depth, want[i].depth) << i;
    EXPECT_EQ(n->failure_link->node_number, want[i].failure) << i;
    EXPECT_EQ(n->expression_number, want[i].expression) << i;
    EXPECT_EQ(n->sequence_number, want[i].sequence) << i;
  }
  // Edges in the order they were added: h before s at the root, e before i
  // under "h".
  ASSERT_EQ(m->root->edges.size(), 2u);
  EXPECT_EQ(m->root->edges[0].byte, 'h');
  EXPECT_EQ(m->root->edges[1].byte, 's');
  ASSERT_EQ(m->nodes[1]->edges.size(), 2u);
  EXPECT_EQ(m->nodes[1]->edges[0].byte, 'e');
  EXPECT_EQ(m->nodes[1]->edges[1].byte, 'i');
  EXPECT_EQ(m->nodes[1]->edges[1].child, m->nodes[6]);
}

TEST(KeywordMachine, DepthsRecomputedFromTheEdges) {
  auto set = keywords({"abc", "abd", "b", "bcde"});
  KeywordMachine* m = set->keyword_set->machine;
  std::vector<uint32_t> built;
  for (KeywordNode* n : m->nodes) {
    built.push_back(n->depth);
    n->depth = 99;
  }
  assign_keyword_depths(m);
  for (size_t i = 0; i < m->nodes.size(); ++i) EXPECT_EQ(m->nodes[i]->depth, built[i]) << i;
  EXPECT_EQ(built, (std::vector<uint32_t>{0, 1, 2, 3, 3, 1, 2, 3, 4}));
}

TEST(KeywordMachine, DuplicateAndEmptyKeywords) {
  auto set = keyword_set({{"()", 3}, {"ab", 5}, {"ab", 7}});
  const KeywordMachine* m = set->keyword_set->machine;
  ASSERT_NE(m, nullptr);
  // The empty keyword makes only the root, which never accepts; the repeated
  // keyword keeps the first one's numbers.
  ASSERT_EQ(m->nodes.size(), 3u);
  EXPECT_EQ(m->root->expression_number, 0u);
  EXPECT_EQ(m->nodes[2]->expression_number, 5u);
  EXPECT_EQ(m->nodes[2]->sequence_number, 2u);
  // The empty pattern declared a tag of its own.
  EXPECT_EQ(set->keyword_set->has_tags, (std::vector<uint8_t>{1, 0, 0}));
}

TEST(KeywordMachine, TrieIsCaseExactWhileBuilding) {
  auto set = keywords({"Ab", "ab"});
  const KeywordMachine* m = set->keyword_set->machine;
  ASSERT_EQ(m->root->edges.size(), 2u);
  EXPECT_EQ(m->nodes.size(), 5u);
}

}  // namespace
}  // namespace vornik
