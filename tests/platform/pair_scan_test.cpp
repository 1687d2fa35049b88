// The scan for a string's tested bytes against testing every candidate in
// turn: one to three tested bytes at any offsets, each of one value or
// either case of a letter, on ranges that end at every distance from a
// candidate (a vector step must neither miss a candidate in its last
// positions nor read past the range), in the wide and the narrow loop.
#include "platform/byte_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vornik {
namespace {

const uint8_t* reference(const BytePairTest& t, const uint8_t* from, const uint8_t* end) {
  for (const uint8_t* c = from; end - c >= static_cast<ptrdiff_t>(t.length); ++c) {
    bool pass = true;
    for (int i = 0; i < t.tested; ++i) pass = pass && (c[t.offset[i]] | t.mask[i]) == t.value[i];
    if (pass) return c;
  }
  return nullptr;
}

TEST(BytePairScan, FindsTheFirstPassingCandidateOnRandomText) {
  std::mt19937 rng(11);
  // '@', '[', '`' and '{' differ from letters by 0x20 and must not pass
  // as their case; 0 and 0xff test the ends of the byte range.
  static const char kAlphabet[] = "aAbB@[`{x\0\xff";
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  int found = 0;
  for (bool wide : {true, false}) {
    allow_wide_vectors(wide);
    for (int round = 0; round < 3000; ++round) {
      BytePairTest t;
      t.length = 1 + rng() % 12;
      t.tested = 1 + static_cast<int>(rng() % std::min<size_t>(3, t.length));
      for (int i = 0; i < t.tested; ++i) {
        t.offset[i] = rng() % t.length;
        const uint8_t b = static_cast<uint8_t>(alphabet[rng() % alphabet.size()]);
        const bool letter = (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
        t.mask[i] = letter && rng() % 2 ? 0x20 : 0;
        t.value[i] = static_cast<uint8_t>(b | t.mask[i]);
      }
      const BytePairScan scan = choose_byte_pair_scan(t);
      const size_t n = rng() % 200;
      // The range sits inside a larger buffer whose bytes around it would
      // pass if the scan read past either end.
      std::vector<uint8_t> buf(n + 2 * t.length + 64);
      for (auto& b : buf) b = static_cast<uint8_t>(alphabet[rng() % alphabet.size()]);
      const uint8_t* from = buf.data() + t.length + 32;
      for (size_t len = 0; len <= n; len += 1 + rng() % 5) {
        const uint8_t* want = reference(t, from, from + len);
        ASSERT_EQ(scan(t, from, from + len), want)
            << "round " << round << " tested " << t.tested << " length " << t.length << " range " << len
            << " wide " << wide;
        found += want != nullptr;
      }
    }
  }
  allow_wide_vectors(true);
  EXPECT_GT(found, 1000);
}

TEST(BytePairScan, FindsACandidateAtEveryDistanceFromTheRangeEnd) {
  // 'q' at offset 0 and 'Z' (either case) at offset 5 of an 8-byte string.
  BytePairTest t;
  t.length = 8;
  t.tested = 2;
  t.offset[0] = 0;
  t.value[0] = 'q';
  t.offset[1] = 5;
  t.value[1] = 'z';
  t.mask[1] = 0x20;
  for (bool wide : {true, false}) {
    allow_wide_vectors(wide);
    const BytePairScan scan = choose_byte_pair_scan(t);
    for (size_t n = t.length; n < 160; ++n) {
      for (size_t at = 0; at + t.length <= n; at += 3) {
        std::string text(n, '.');
        text[at] = 'q';
        text[at + 5] = at % 2 ? 'Z' : 'z';
        const uint8_t* base = reinterpret_cast<const uint8_t*>(text.data());
        EXPECT_EQ(scan(t, base, base + n), base + at) << "n " << n << " at " << at << " wide " << wide;
        // One byte short of the candidate's room: not found.
        EXPECT_EQ(scan(t, base, base + at + t.length - 1), nullptr) << "n " << n << " at " << at;
      }
    }
  }
  allow_wide_vectors(true);
}

}  // namespace
}  // namespace vornik
