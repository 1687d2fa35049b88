// The keyword machine with the keywords searched together first, against
// the machine alone: the same matches, numbers and records in every scan
// mode, on random sets with shared starts and texts of long runs and near
// misses, through file buffers small enough that refills fall inside
// records and keywords. The starts are forced on (however often they stop)
// so that every set of up to 64 keywords takes them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/ascii_case.h"
#include "keyword/keyword_internal.h"
#include "keyword_test_support.h"

namespace vornik {
namespace {

using test::Hit;
using test::ScanFile;
using test::ScanOptions;
using test::scan_all;

struct StartsUse {
  explicit StartsUse(int use) { set_keyword_starts(use); }
  ~StartsUse() { set_keyword_starts(1); }
};

std::vector<Hit> scan(const std::vector<std::string>& keywords, const std::string& text, const ScanOptions& o,
                      size_t capacity, int use, uint64_t* calls = nullptr) {
  StartsUse scope(use);
  auto set = test::keywords(keywords);
  ScanFile file(text, capacity);
  std::vector<Hit> hits = scan_all(file.rb, set.get(), o);
  if (calls && set->keyword_set && set->keyword_set->machine) {
    KeywordMachine* m = searched_machine(set->keyword_set->machine, o.ignore_case);
    const KeywordStarts* s = m ? m->starts[o.ignore_case ? 1 : 0] : nullptr;
    *calls += s ? s->calls : 0;
  }
  return hits;
}

std::string shown(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

TEST(KeywordStarts, SameMatchesAsTheMachineAlone) {
  std::mt19937 rng(2718);
  uint64_t calls = 0;
  size_t total = 0;
  for (int round = 0; round < 1500; ++round) {
    // Keywords over a few letters with a shared start, some of other case,
    // some holding the line feed; sets of every size up to past the 64 the
    // vector search takes.
    const std::string alphabet = round % 3 == 0 ? "ab" : round % 3 == 1 ? "abcA" : "xyz\n";
    const size_t count = round % 10 == 9 ? 60 + rng() % 20 : 2 + rng() % 12;
    const std::string common = rng() % 2 ? std::string(1 + rng() % 3, alphabet[0]) : "";
    std::vector<std::string> keywords;
    for (size_t i = 0; i < count; ++i) {
      std::string k = rng() % 3 ? common : "";
      for (size_t j = 0, n = 1 + rng() % 5; j < n; ++j) k += alphabet[rng() % alphabet.size()];
      keywords.push_back(k);
    }
    std::string text;
    while (text.size() < 10 + rng() % 120) {
      const unsigned kind = rng() % 4;
      if (kind == 0) text += std::string(rng() % 40, alphabet[rng() % alphabet.size()]);  // a long run
      if (kind == 1) {
        const std::string& k = keywords[rng() % keywords.size()];
        text += k.substr(0, rng() % (k.size() + 1));  // a near miss (or a copy)
      }
      if (kind == 2) text += "\n";
      if (kind == 3) text += alphabet[rng() % alphabet.size()];
    }
    ScanOptions o;
    o.mode = rng() % 2 ? kScanBuffer : kScanRecord;
    o.longest = rng() % 3 != 0;
    o.ignore_case = rng() % 3 == 0;
    o.resume_at_match_end = rng() % 2;
    const size_t capacity = 2 + rng() % 40;
    const std::vector<Hit> alone = scan(keywords, text, o, capacity, 0);
    const std::vector<Hit> with = scan(keywords, text, o, capacity, 2, &calls);
    std::string label = "round " + std::to_string(round) + " capacity " + std::to_string(capacity) + " mode " +
                        std::to_string(o.mode) + " longest " + std::to_string(o.longest) + " icase " +
                        std::to_string(o.ignore_case) + " resume " + std::to_string(o.resume_at_match_end) +
                        " text '" + shown(text) + "'";
    for (const auto& k : keywords) label += " '" + shown(k) + "'";
    ASSERT_EQ(with, alone) << label;
    total += alone.size();
  }
  // The searches must have run, and found things.
  EXPECT_GT(calls, 1000u);
  EXPECT_GT(total, 3000u);
}

TEST(KeywordStarts, LargeBuffersAndRareKeywordsUseThemUnforced) {
  // Keywords rare in text, over a large text mostly without them: the
  // starts are taken by their own measure and keep being used.
  const std::vector<std::string> keywords{"quixotic", "zephyrs", "jukebox", "Qwerty"};
  std::string text;
  for (int i = 0; i < 4000; ++i) {
    text += "the cat sat on the mat and then some more words follow here\n";
    if (i % 500 == 7) text += "a jukebox played zephyrs\n";
    if (i % 700 == 3) text += "QWERTY and quixoticness\n";
  }
  for (bool icase : {false, true}) {
    ScanOptions o;
    o.ignore_case = icase;
    o.resume_at_match_end = true;
    uint64_t calls = 0;
    const std::vector<Hit> alone = scan(keywords, text, o, 4096, 0);
    const std::vector<Hit> with = scan(keywords, text, o, 4096, 1, &calls);
    EXPECT_EQ(with, alone);
    EXPECT_EQ(alone.size(), icase ? 28u : 22u);
    EXPECT_GT(calls, 10u);
  }
}

}  // namespace
}  // namespace vornik
