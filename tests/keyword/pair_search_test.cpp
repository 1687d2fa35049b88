// The byte-string finder against a plain search, on spans that end at
// every distance from a copy (the vector steps must neither miss a copy in
// their last positions nor read past the span), with case folded and not.
#include "keyword/pair_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vornik {
namespace {

uint8_t lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

const uint8_t* plain_find(const uint8_t* from, size_t n, const std::string& k, bool fold) {
  const size_t m = k.size();
  if (m == 0 || n < m) return nullptr;
  for (size_t i = 0; i + m <= n; ++i) {
    size_t j = 0;
    while (j < m &&
           (fold ? lower(from[i + j]) == lower(static_cast<uint8_t>(k[j])) : from[i + j] == static_cast<uint8_t>(k[j])))
      ++j;
    if (j == m) return from + i;
  }
  return nullptr;
}

TEST(PairFinder, AgreesWithAPlainSearchOnRandomText) {
  for (bool wide : {true, false}) {
    allow_wide_vectors(wide);
    std::mt19937 rng(7);
    // Small alphabets give many near misses; the letters test folding, the
    // bytes around them ('@', '[', '`', '{') differ from letters by 0x20.
    const std::string alphabets[] = {"ab", "aAbB@[`{", "the ", std::string("x\0y\xff", 4), "abcdefghij"};
    for (const std::string& alphabet : alphabets) {
      for (int round = 0; round < 300; ++round) {
        const size_t m = 1 + rng() % 9;
        std::string k;
        for (size_t i = 0; i < m; ++i) k += alphabet[rng() % alphabet.size()];
        const size_t n = rng() % 200;
        // The span sits inside a larger buffer whose bytes around it would
        // make a copy if the finder read past either end.
        std::vector<uint8_t> buf(n + 2 * m + 64);
        for (auto& b : buf) b = static_cast<uint8_t>(alphabet[rng() % alphabet.size()]);
        const uint8_t* from = buf.data() + m + 32;
        for (bool fold : {false, true}) {
          PairFinder finder(reinterpret_cast<const uint8_t*>(k.data()), k.size(), fold);
          for (size_t len = 0; len <= n; len += 1 + rng() % 5)
            ASSERT_EQ(finder.find(from, len), plain_find(from, len, k, fold))
                << "keyword '" << k << "' fold " << fold << " span " << len << " wide " << wide;
        }
      }
    }
  }
  allow_wide_vectors(true);
}

TEST(PairFinder, FindsACopyAtEveryDistanceFromTheSpanEnd) {
  for (bool wide : {true, false}) {
    allow_wide_vectors(wide);
    for (const std::string k : {"q", "qz", "qzx", "Sherlock", "lock of lo"}) {
      for (size_t n = k.size(); n < 140; ++n) {
        for (size_t at = 0; at + k.size() <= n; at += 7) {
          std::string text(n, '.');
          text.replace(at, k.size(), k);
          PairFinder finder(reinterpret_cast<const uint8_t*>(k.data()), k.size(), false);
          const uint8_t* base = reinterpret_cast<const uint8_t*>(text.data());
          EXPECT_EQ(finder.find(base, n), base + at) << k << " n " << n << " at " << at;
          // One byte short of the copy's end: not found.
          EXPECT_EQ(finder.find(base, at + k.size() - 1), nullptr) << k << " n " << n << " at " << at;
        }
      }
    }
  }
  allow_wide_vectors(true);
}

TEST(PairFinder, FoldsOnlyLetters) {
  const std::string k = "a[B";
  PairFinder fold(reinterpret_cast<const uint8_t*>(k.data()), k.size(), true);
  struct Case {
    std::string text;
    bool found;
  } cases[] = {{"A[b", true}, {"a[B", true}, {"a{b", false}, {"A[\"", false}, {"!{b", false}};
  for (const Case& c : cases) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(c.text.data());
    EXPECT_EQ(fold.find(base, c.text.size()) != nullptr, c.found) << c.text;
  }
  PairFinder exact(reinterpret_cast<const uint8_t*>(k.data()), k.size(), false);
  const std::string upper = "A[B";
  EXPECT_EQ(exact.find(reinterpret_cast<const uint8_t*>(upper.data()), upper.size()), nullptr);
}

TEST(PairFinder, EmptyKeywordIsNeverFound) {
  PairFinder finder(nullptr, 0, false);
  const uint8_t text[] = "abc";
  EXPECT_EQ(finder.find(text, 3), nullptr);
}

}  // namespace
}  // namespace vornik
