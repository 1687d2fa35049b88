// The search for a set of strings against trying every string at every
// position: sets of both kinds (buckets up to 64 strings, the hash beyond),
// with and without case folding, on spans that start at every alignment
// and end at every distance from a copy, in each loop the processor has.
// Each span is copied into an allocation of exactly its size, so that a
// read past it is an error under the address sanitizer.
#include "platform/literal_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/ascii_case.h"
#include "platform/byte_kernels.h"
#include "platform/cpu_features.h"

namespace vornik {
namespace {

bool same(uint8_t a, uint8_t b, bool fold) { return fold ? ascii_lower(a) == ascii_lower(b) : a == b; }

const uint8_t* reference(const std::vector<std::string>& strings, bool fold, const uint8_t* from, size_t n,
                         bool possible) {
  for (size_t x = 0; x < n; ++x)
    for (const std::string& s : strings) {
      const size_t m = possible ? std::min(s.size(), n - x) : s.size();
      if (m > n - x) continue;
      size_t j = 0;
      while (j < m && same(from[x + j], static_cast<uint8_t>(s[j]), fold)) ++j;
      if (j == m) return from + x;
    }
  return nullptr;
}

// The loops a set can take here: portable, and the vector ones the
// processor offers.
struct Path {
  const char* name;
  int vectors;  // see allow_literal_vectors
  bool wide;
};

std::vector<Path> paths() {
  std::vector<Path> out{{"portable", 0, false}};
#if defined(__x86_64__) || defined(__i386__)
  out.push_back({"sse2", 1, false});
#endif
  if (cpu_has_ssse3()) out.push_back({"ssse3", 2, false});
  if (cpu_has_avx2()) out.push_back({"avx2", 3, true});
  return out;
}

class LiteralSetPaths : public ::testing::Test {
 protected:
  void TearDown() override {
    allow_literal_vectors(3);
    allow_wide_vectors(true);
  }
};

TEST_F(LiteralSetPaths, FindsTheFirstCopyOnRandomText) {
  std::mt19937 rng(5);
  // Near misses: 'a'/'A' and '@'/'`' differ by the case bit only, '[' and
  // '{' too, and 0 and 0xff sit at the ends of the nibble tables.
  static const char kAlphabet[] = "abcaAB@`[{q\0\xff\n";
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  const size_t sizes[] = {1, 2, 3, 5, 8, 9, 17, 40, 64, 65, 120, 500};
  int found = 0, possible_only = 0;
  for (const Path& path : paths()) {
    allow_literal_vectors(path.vectors);
    allow_wide_vectors(path.wide);
    for (int round = 0; round < 240; ++round) {
      const size_t count = sizes[round % (sizeof sizes / sizeof sizes[0])];
      const bool fold = round % 3 == 1;
      std::vector<std::string> strings;
      // Short alphabets make copies frequent; a shared start puts many
      // strings in one bucket or one hash.
      const std::string start = round % 4 == 0 ? "ab" : "";
      for (size_t i = 0; i < count; ++i) {
        std::string s = start;
        const size_t len = 1 + rng() % (round % 5 == 0 ? 2 : 7);
        for (size_t j = 0; j < len; ++j) s.push_back(alphabet[rng() % 6]);
        strings.push_back(s);
      }
      LiteralSet set;
      if (!set.build(strings, fold)) {
        ASSERT_GT(count, 64u);  // only the hash refuses, when crowded
        continue;
      }
      const size_t n = 1 + rng() % 300;
      std::string text;
      for (size_t j = 0; j < n; ++j) text.push_back(alphabet[rng() % alphabet.size()]);
      // A copy planted near the end, at times cut off by it.
      const std::string& planted = strings[rng() % count];
      if (planted.size() < n) text.replace(n - planted.size() + rng() % planted.size() / 2, std::string::npos,
                                           planted.substr(0, planted.size()));
      text.resize(n);
      for (size_t off = 0; off < std::min<size_t>(n, 40); off += 1 + rng() % 3) {
        for (size_t len = 0; off + len <= n; len += 1 + rng() % 9) {
          std::unique_ptr<uint8_t[]> span(new uint8_t[len ? len : 1]);
          std::memcpy(span.get(), text.data() + off, len);
          const uint8_t* want = reference(strings, fold, span.get(), len, false);
          ASSERT_EQ(set.find(span.get(), len), want)
              << path.name << " round " << round << " strings " << count << " span " << off << "+" << len;
          const uint8_t* want_possible = reference(strings, fold, span.get(), len, true);
          const uint8_t* possible = set.find_possible(span.get(), len);
          if (possible != want_possible) {
            // A large set may give up looking for a cut-off copy: then only
            // an earlier place near the end will do.
            ASSERT_NE(possible, nullptr) << path.name << " round " << round;
            ASSERT_TRUE(count > 64 && (!want_possible || possible < want_possible) &&
                        possible + set.max_length() > span.get() + len)
                << path.name << " round " << round << " strings " << count << " span " << off << "+" << len;
          }
          found += want != nullptr;
          possible_only += want_possible != want;
        }
      }
    }
  }
  // The cases must reach both outcomes, and the cut-off copies.
  EXPECT_GT(found, 1000);
  EXPECT_GT(possible_only, 100);
}

TEST_F(LiteralSetPaths, HashOfFourByteStartsAgainstChanceCollisions) {
  // Every string four bytes or longer, so the hash takes four bytes and a
  // hit is first told by them: strings that share their first four bytes,
  // strings that hash alike by chance (many of them in 262,144 values
  // over a short alphabet), copies of a string's first four bytes that go
  // on otherwise, and spans that cut a copy off.
  std::mt19937 rng(44);
  static const char kAlphabet[] = "abcdAB";
  int found = 0;
  for (int round = 0; round < 120; ++round) {
    const bool fold = round % 3 == 1;
    std::vector<std::string> strings;
    for (size_t i = 0, count = 65 + rng() % 400; i < count; ++i) {
      std::string s;
      for (size_t j = 0, len = 4 + rng() % 6; j < len; ++j) s.push_back(kAlphabet[rng() % 6]);
      strings.push_back(s);
    }
    LiteralSet set;
    if (!set.build(strings, fold)) continue;  // crowded
    std::string text;
    while (text.size() < 400) {
      const std::string& k = strings[rng() % strings.size()];
      switch (rng() % 4) {
        case 0: text += k; break;
        case 1: text += k.substr(0, 4) + kAlphabet[rng() % 6]; break;
        default: text.push_back(kAlphabet[rng() % 6]);
      }
    }
    for (int probe = 0; probe < 60; ++probe) {
      const size_t off = rng() % text.size();
      const size_t len = rng() % (text.size() - off + 1);
      std::unique_ptr<uint8_t[]> span(new uint8_t[len ? len : 1]);
      std::memcpy(span.get(), text.data() + off, len);
      const uint8_t* want = reference(strings, fold, span.get(), len, false);
      ASSERT_EQ(set.find(span.get(), len), want) << "round " << round << " span " << off << "+" << len;
      found += want != nullptr;
    }
  }
  EXPECT_GT(found, 3000);
}

TEST_F(LiteralSetPaths, LongSpansOfOneByteAndCopiesAtEveryDistance) {
  // A long run of a byte that passes the fingerprint or the hash of every
  // string without being a copy, then a copy at each distance from the
  // span's start, so that every lane of a vector step and the portable
  // tail each find one.
  for (const Path& path : paths()) {
    allow_literal_vectors(path.vectors);
    allow_wide_vectors(path.wide);
    for (size_t count : {3, 70}) {
      for (bool fold : {false, true}) {
        std::vector<std::string> strings;
        for (size_t i = 0; i < count; ++i) strings.push_back(std::string(3 + i % 4, 'x') + static_cast<char>('a' + i % 26));
        LiteralSet set;
        ASSERT_TRUE(set.build(strings, fold));
        for (size_t at = 0; at < 140; ++at) {
          std::string text(at, fold ? 'X' : 'x');
          text += fold ? "XXXXB" : "xxxxb";
          text += std::string(7, 'x');
          std::unique_ptr<uint8_t[]> span(new uint8_t[text.size()]);
          std::memcpy(span.get(), text.data(), text.size());
          const uint8_t* want = reference(strings, fold, span.get(), text.size(), false);
          ASSERT_NE(want, nullptr);
          EXPECT_EQ(set.find(span.get(), text.size()), want) << path.name << " strings " << count << " at " << at;
          // Cut just before the copy's last byte: no whole copy is left.
          EXPECT_EQ(set.find(span.get(), at + 4), reference(strings, fold, span.get(), at + 4, false))
              << path.name << " strings " << count << " at " << at;
          EXPECT_EQ(set.find_possible(span.get(), at + 4), reference(strings, fold, span.get(), at + 4, true));
        }
      }
    }
  }
}

TEST(LiteralSet, RefusesAnEmptySetOrAnEmptyString) {
  LiteralSet set;
  EXPECT_FALSE(set.build({}, false));
  EXPECT_FALSE(set.build({"ab", ""}, false));
  EXPECT_TRUE(set.empty());
  const uint8_t text[] = "ab";
  EXPECT_EQ(set.find(text, 2), nullptr);
  EXPECT_EQ(set.find_possible(text, 2), nullptr);
  ASSERT_TRUE(set.build({"abc", "b"}, false));
  EXPECT_EQ(set.min_length(), 1u);
  EXPECT_EQ(set.max_length(), 3u);
}

TEST(LiteralSet, LongStringsAreSearchedByTheirStartAndCrowdedHashesRefused) {
  const std::string long_one = "abcdefghijklmnopqrstuvwxyz0123456789";
  LiteralSet set;
  ASSERT_TRUE(set.build({long_one, "zzzz"}, false));
  EXPECT_EQ(set.max_length(), 16u);
  const std::string text = "xx" + long_one.substr(0, 16) + "!";
  EXPECT_EQ(set.find(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
            reinterpret_cast<const uint8_t*>(text.data()) + 2);
  // Runs of the one byte that begins every string: each check stops
  // within 16 bytes, whatever the strings' lengths.
  std::vector<std::string> runs;
  for (int i = 0; i < 70; ++i) runs.push_back(std::string(1000 + i, 'a') + "b");
  ASSERT_TRUE(set.build(runs, false));
  const std::string all_a(1 << 16, 'a');
  EXPECT_EQ(set.find(reinterpret_cast<const uint8_t*>(all_a.data()), all_a.size()),
            reinterpret_cast<const uint8_t*>(all_a.data()));  // their first 16 bytes are there
  // More than 64 strings sharing their first four bytes crowd the hash.
  std::vector<std::string> crowded;
  for (int i = 0; i < 100; ++i) crowded.push_back("same" + std::to_string(i));
  EXPECT_FALSE(set.build(crowded, false));
  EXPECT_TRUE(set.empty());
}

TEST(LiteralSet, RareStringsPassFewPositionsAndCommonOnesMany) {
  LiteralSet rare, common;
  ASSERT_TRUE(rare.build({"qzxj", "jqvz"}, false));
  ASSERT_TRUE(common.build({"e", "t", "a"}, false));
  EXPECT_LT(rare.pass_share(), 0.001);
  EXPECT_GT(common.pass_share(), 0.1);
}

}  // namespace
}  // namespace vornik
