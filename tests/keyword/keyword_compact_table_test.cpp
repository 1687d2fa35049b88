// The keyword table with rows for the nodes nearest the root and compact
// nodes below, against the walk along the edges and the full table: the
// same matches in every scan mode and case mode, on random sets whose
// limit falls at every depth of the trie, and on one large set of shared
// prefixes such as a word list gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "keyword/keyword_internal.h"
#include "keyword_test_support.h"

namespace vornik {
namespace {

using test::Hit;
using test::ScanFile;
using test::ScanOptions;
using test::scan_all;

struct Limits {
  size_t saved = keyword_table_limit;
  explicit Limits(size_t limit) {
    keyword_table_limit = limit;
    set_keyword_starts(0);  // the machine's own walk, byte by byte
  }
  ~Limits() {
    keyword_table_limit = saved;
    set_keyword_starts(1);
  }
};

// The matches with the table limited to `limit` entries, and how many
// nodes got compact (-1: no table).
std::vector<Hit> scan(const std::vector<std::string>& keywords, const std::string& text, const ScanOptions& o,
                      size_t capacity, size_t limit, long* compact = nullptr) {
  Limits scope(limit);
  auto set = test::keywords(keywords);
  ScanFile file(text, capacity);
  std::vector<Hit> hits = scan_all(file.rb, set.get(), o);
  if (compact && set->keyword_set && set->keyword_set->machine) {
    const KeywordTable* t = keyword_table(set->keyword_set->machine, o.ignore_case);
    *compact = t ? static_cast<long>(t->compact_nodes) : -1;
  }
  return hits;
}

TEST(KeywordCompactTable, SameMatchesAsTheEdgeWalkAtEveryLimit) {
  std::mt19937 rng(4242);
  int split = 0;
  size_t total = 0;
  for (int round = 0; round < 1200; ++round) {
    const std::string alphabet = round % 2 ? "abcA" : "ab\n";
    std::vector<std::string> keywords;
    for (size_t i = 0, n = 2 + rng() % 30; i < n; ++i) {
      std::string k;
      for (size_t j = 0, m = 1 + rng() % 7; j < m; ++j) k += alphabet[rng() % alphabet.size()];
      keywords.push_back(k);
    }
    std::string text;
    for (size_t i = 0, n = rng() % 200; i < n; ++i) text += alphabet[rng() % alphabet.size()];
    ScanOptions o;
    o.mode = rng() % 2 ? kScanBuffer : kScanRecord;
    o.longest = rng() % 3 != 0;
    o.ignore_case = rng() % 3 == 0;
    o.resume_at_match_end = rng() % 2;
    const size_t capacity = 3 + rng() % 30;
    // Rows for 1 to about 40 nodes (a row holds 4 or 8 classes here).
    const size_t limit = 4 + rng() % 200;
    long compact = 0;
    const std::vector<Hit> walk = scan(keywords, text, o, capacity, 0);
    const std::vector<Hit> mixed = scan(keywords, text, o, capacity, limit, &compact);
    std::string label = "round " + std::to_string(round) + " limit " + std::to_string(limit);
    for (const auto& k : keywords) label += " '" + k + "'";
    ASSERT_EQ(mixed, walk) << label << " text '" << text << "'";
    split += compact > 0;
    total += walk.size();
  }
  EXPECT_GT(split, 600);
  EXPECT_GT(total, 5000u);
}

TEST(KeywordCompactTable, BranchyDeepNodesAndLongChains) {
  // Compact nodes with many edges (their classes take several words) and
  // long single-edge chains below them, whose walk leaves them for a row
  // and comes back; near misses cut a chain one byte short.
  std::mt19937 rng(777);
  const std::string letters = "abcdefghijKLMN";
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> keywords;
    const std::string stem(1 + rng() % 3, letters[rng() % letters.size()]);
    for (size_t i = 0, n = 3 + rng() % 40; i < n; ++i) {
      std::string k = stem;
      for (size_t j = 0, m = 1 + rng() % (rng() % 4 ? 3 : 20); j < m; ++j) k += letters[rng() % letters.size()];
      keywords.push_back(k);
    }
    std::string text;
    while (text.size() < 400) {
      const std::string& k = keywords[rng() % keywords.size()];
      text += rng() % 3 ? k.substr(0, k.size() - 1) : k;
      if (rng() % 2) text += letters[rng() % letters.size()];
      if (rng() % 5 == 0) text += '\n';
    }
    ScanOptions o;
    o.mode = rng() % 2 ? kScanBuffer : kScanRecord;
    o.longest = rng() % 3 != 0;
    o.ignore_case = rng() % 2 == 0;
    o.resume_at_match_end = rng() % 2;
    const size_t capacity = 8 + rng() % 64;
    const size_t limit = 16 + rng() % 64;
    long compact = 0;
    const std::vector<Hit> walk = scan(keywords, text, o, capacity, 0);
    const std::vector<Hit> mixed = scan(keywords, text, o, capacity, limit, &compact);
    ASSERT_EQ(mixed, walk) << "round " << round << " limit " << limit;
    EXPECT_GT(compact, 0);
    EXPECT_FALSE(walk.empty());
  }
}

TEST(KeywordCompactTable, LargeSetOfSharedPrefixes) {
  // Words over a few letters, 50,000 of them: many share long prefixes,
  // and some end inside others.
  std::mt19937 rng(99);
  std::vector<std::string> keywords;
  for (int i = 0; i < 50000; ++i) {
    std::string k;
    for (size_t j = 0, m = 3 + rng() % 8; j < m; ++j) k += "etaoinshr"[rng() % 9];
    keywords.push_back(k);
  }
  std::string text;
  while (text.size() < 60000) {
    for (size_t j = 0, m = 1 + rng() % 12; j < m; ++j) text += "etaoinshrE"[rng() % 10];
    text += rng() % 8 ? ' ' : '\n';
  }
  for (bool icase : {false, true}) {
    ScanOptions o;
    o.ignore_case = icase;
    o.resume_at_match_end = true;
    long compact = 0;
    const std::vector<Hit> full = scan(keywords, text, o, 1 << 16, size_t{1} << 26);
    const std::vector<Hit> mixed = scan(keywords, text, o, 1 << 16, size_t{1} << 20, &compact);
    EXPECT_GT(compact, 0);  // a limit of 2^20 entries keeps compact nodes for this set
    EXPECT_EQ(mixed, full) << "icase " << icase;
    EXPECT_GT(full.size(), 1000u);
  }
}

}  // namespace
}  // namespace vornik
