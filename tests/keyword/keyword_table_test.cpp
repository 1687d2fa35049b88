// The keyword machine's dense transition table against the walk along the
// trie's edges and failure links: on random keyword sets and texts, in
// every scan mode, longest and shortest, with and without ignore case, over
// file buffers small enough that reads end inside matches, both searches
// report the same matches and leave the same record current. Also: which
// machines get a table at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "keyword/keyword_internal.h"
#include "keyword_test_support.h"

namespace vornik {
namespace {

using test::Hit;
using test::keywords;
using test::ScanFile;
using test::ScanOptions;
using test::scan_all;

using Hits = std::vector<Hit>;

// Restores the table limit when a test ends.
using test::TableLimit;

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// Every match over `text` by a set built from `patterns`, searched with a
// table (`with_table`) or along the edges.
Hits search(const std::vector<std::string>& patterns, const std::string& text, ScanOptions o,
            size_t capacity, bool with_table) {
  TableLimit limit(with_table ? size_t{1} << 20 : 0);
  auto set = keywords(patterns);
  EXPECT_EQ(set->engine_type, kEngineMultiKeyword);
  const bool has_table = keyword_table(set->keyword_set->machine, o.ignore_case) != nullptr;
  EXPECT_EQ(has_table, with_table);
  if (o.mode == kScanString) return test::reference_hits(set.get(), text, o.longest, o.ignore_case);
  ScanFile file(text, capacity, 3);
  return scan_all(file.rb, set.get(), o);
}

TEST(KeywordTable, AgreesWithTheEdgeWalkOnRandomSets) {
  std::mt19937 rng(4242);
  // Case pairs and the line feed make failure links, ignore-case edges that
  // two trie edges share, and matches across records.
  const char alphabet[] = "abAB\nc";
  auto draw = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % 6];
    return s;
  };
  for (int round = 0; round < 1200; ++round) {
    std::vector<std::string> patterns;
    const size_t count = 2 + rng() % 5;
    for (size_t i = 0; i < count; ++i) patterns.push_back(escape(draw(1 + rng() % 5)));
    const std::string text = draw(rng() % 80);
    ScanOptions o;
    o.mode = static_cast<uint32_t>(kScanString + rng() % 3);
    o.longest = rng() % 2;
    o.ignore_case = rng() % 2;
    o.resume_at_match_end = rng() % 2;
    const size_t capacity = 2 + rng() % 12;
    std::string label = "mode " + std::to_string(o.mode) + " capacity " + std::to_string(capacity) +
                        " longest " + std::to_string(o.longest) + " icase " +
                        std::to_string(o.ignore_case) + " resume " +
                        std::to_string(o.resume_at_match_end) + " text '" + escape(text) + "'";
    for (const auto& p : patterns) label += " '" + p + "'";
    SCOPED_TRACE(label);
    const Hits walked = search(patterns, text, o, capacity, false);
    const Hits tabled = search(patterns, text, o, capacity, true);
    ASSERT_EQ(tabled, walked);
  }
}

TEST(KeywordTable, LongestMatchReadOnAcrossSeveralReadsAndRecords) {
  // 'ab' is accepted, then the walk reads on through records and reads for
  // 'ab\n\nxyz' and falls back: the match is 'ab', its record current again.
  const std::vector<std::string> patterns{"ab", "ab\\n\\nxyz", "zq"};
  const std::string text = "..ab\n\nxy.\nzq\n";
  for (bool with_table : {false, true}) {
    SCOPED_TRACE(with_table);
    ScanOptions o;
    const Hits hits = search(patterns, text, o, 3, with_table);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].first_record, 1u);
    EXPECT_EQ(hits[0].index, 2);
    EXPECT_EQ(hits[0].text, "ab");
    EXPECT_EQ(hits[0].current_record, 1u);
    EXPECT_EQ(hits[1].first_record, 4u);
    EXPECT_EQ(hits[1].text, "zq");
  }
}

TEST(KeywordTable, WhichMachinesGetATable) {
  auto set = keywords({"he", "hers", "his"});
  KeywordMachine* machine = set->keyword_set->machine;
  const KeywordTable* exact = keyword_table(machine, false);
  ASSERT_NE(exact, nullptr);
  // Classes: h e r s i and the bytes of no edge, rounded up to 8.
  EXPECT_EQ(exact->class_shift, 3u);
  EXPECT_EQ(exact->byte_class['H'], 0u);
  const KeywordTable* folded = keyword_table(machine, true);
  ASSERT_NE(folded, nullptr);
  EXPECT_NE(folded->byte_class['H'], 0u);
  EXPECT_EQ(folded->byte_class['H'], folded->byte_class['h']);
  EXPECT_EQ(keyword_table(machine, false), exact) << "made once";

  // A failure link to a node that is not shallower (a compiled file may
  // hold one): no table, the edges are walked.
  auto odd = keywords({"ab", "b"});
  KeywordMachine* m2 = odd->keyword_set->machine;
  KeywordNode* ab = m2->root->edges[0].child->edges[0].child;
  ASSERT_EQ(ab->depth, 2u);
  ab->failure_link = ab;
  m2->layout.reset();  // as read from a compiled file, which brings no layout
  EXPECT_EQ(keyword_table(m2, false), nullptr);
}

TEST(KeywordTable, IgnoreCaseSearchesTheFoldedMachine) {
  // 'ab' and 'Ac' leave the root by two edges when case counts; folded they
  // share the edge 'a', below which 'b' and 'c' part. The stored machine
  // is left as built.
  auto set = keywords({"ab", "Ac", "AB"});
  KeywordMachine* machine = set->keyword_set->machine;
  EXPECT_EQ(searched_machine(machine, false), machine);
  KeywordMachine* folded = searched_machine(machine, true);
  ASSERT_NE(folded, nullptr);
  ASSERT_NE(folded, machine);
  EXPECT_EQ(searched_machine(machine, true), folded) << "made once";
  EXPECT_EQ(machine->root->edges.size(), 2u);
  EXPECT_EQ(machine->nodes.size(), 6u);  // root a ab A Ac AB
  ASSERT_EQ(folded->root->edges.size(), 1u);
  const KeywordNode* a = folded->root->edges[0].child;
  EXPECT_EQ(folded->root->edges[0].byte, 'a');
  ASSERT_EQ(a->edges.size(), 2u);
  EXPECT_EQ(a->edges[0].byte, 'b');
  EXPECT_EQ(a->edges[0].child->sequence_number, 1u) << "'AB' folds onto the earlier 'ab'";
  EXPECT_EQ(a->edges[1].byte, 'c');
  EXPECT_EQ(a->edges[1].child->sequence_number, 2u);
  EXPECT_EQ(folded->nodes.size(), 4u);
  // The ignore-case table is the folded machine's.
  const KeywordTable* table = keyword_table(machine, true);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->node_at.size(), folded->nodes.size());
  for (const KeywordNode* node : table->node_at)
    EXPECT_NE(std::find(folded->nodes.begin(), folded->nodes.end(), node), folded->nodes.end());
}

TEST(KeywordTable, FinalLinksNameTheLongestShorterKeyword) {
  // 'xabcd' with 'bcd', 'cd' and 'd': the node 'xabc' ends nothing; 'xabcd'
  // ends with 'bcd' (not 'cd'); 'bc' ends nothing.
  auto set = keywords({"xabcd", "bcd", "cd", "d", "bc"});
  KeywordMachine* machine = searched_machine(set->keyword_set->machine, false);
  auto node_of = [&](const std::string& text) {
    const KeywordNode* node = machine->root;
    for (char c : text) {
      const KeywordNode* next = nullptr;
      for (const KeywordEdge& e : node->edges)
        if (e.byte == static_cast<uint8_t>(c)) next = e.child;
      if (!next) return static_cast<const KeywordNode*>(nullptr);
      node = next;
    }
    return node;
  };
  ASSERT_NE(node_of("xabcd"), nullptr);
  EXPECT_EQ(node_of("xabcd")->final_link, node_of("bcd"));
  EXPECT_EQ(node_of("xabc")->final_link, node_of("bc"));
  EXPECT_EQ(node_of("xab")->final_link, nullptr);
  EXPECT_EQ(node_of("bcd")->final_link, node_of("cd"));
  EXPECT_EQ(node_of("cd")->final_link, node_of("d"));
  EXPECT_EQ(node_of("d")->final_link, nullptr);
  EXPECT_EQ(machine->root->final_link, nullptr);
}

TEST(KeywordTable, EveryKeywordByteValue) {
  // One keyword per byte value a keyword can hold (1 to 255): 256 classes,
  // class 0 holding only NUL; the table and the edge walk agree on a text
  // of every byte value.
  std::vector<std::string> patterns;
  for (int b = 1; b < 256; ++b) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02x", b);
    patterns.push_back(text);
  }
  std::string text;
  for (int b = 255; b >= 0; --b) text += static_cast<char>(b);
  {
    auto set = keywords(patterns);
    const KeywordTable* table = keyword_table(set->keyword_set->machine, false);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->class_shift, 8u);
    EXPECT_EQ(table->byte_class[0], 0u);
    EXPECT_NE(table->byte_class['q'], 0u);
  }
  for (bool icase : {false, true}) {
    ScanOptions o;
    o.ignore_case = icase;
    o.resume_at_match_end = true;
    const Hits tabled = search(patterns, text, o, 5, true);
    EXPECT_EQ(tabled.size(), 255u) << "every byte but NUL";
    EXPECT_EQ(tabled, search(patterns, text, o, 5, false));
  }
}

}  // namespace
}  // namespace vornik
