// The start filter's search against testing every position in turn, for
// sets of one byte, a few bytes, ranges and letters in both cases, on spans
// whose ends fall at every distance from the data end (nothing past the
// data end may be read, and positions whose bytes are not all there are
// candidates).
#include "match/start_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vornik {
namespace {

ByteSet set_of(const std::string& bytes) {
  ByteSet s{};
  for (unsigned char c : bytes) s[c] = true;
  return s;
}

ByteSet range(unsigned lo, unsigned hi) {
  ByteSet s{};
  for (unsigned b = lo; b <= hi; ++b) s[b] = true;
  return s;
}

size_t reference(const std::vector<ByteSet>& sets, const uint8_t* buf, size_t p, size_t end, size_t data_end) {
  for (size_t q = p; q < end; ++q) {
    if (q + sets.size() > data_end) return q;
    bool all = true;
    for (size_t d = 0; d < sets.size() && all; ++d) all = sets[d][buf[q + d]];
    if (all) return q;
  }
  return end;
}

TEST(StartFilter, FindEqualsTestingEveryPosition) {
  ByteSet letters = range('a', 'z');
  for (unsigned b = 'A'; b <= 'Z'; ++b) letters[b] = true;
  const std::vector<std::vector<ByteSet>> set_lists = {
      {set_of("fb"), set_of("oa"), set_of("or"), set_of("_")},
      {set_of("q"), set_of("_"), range('a', 'z')},
      {set_of("xX"), letters, set_of("_")},
      {range('A', 'Z'), range('0', '9'), set_of("#")},
      {set_of(std::string("\0\xff", 2)), set_of("\n"), set_of("\x80")},
  };
  std::mt19937 rng(99);
  static const char kAlphabet[] = "fboar_qxX#09AZaz\n\0\xff\x80";
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  int usable = 0, hits = 0;
  for (bool wide : {true, false}) {
    allow_wide_vectors(wide);
    for (const auto& sets : set_lists) {
      StartFilter filter;
      filter.build(sets);
      if (!filter.usable()) continue;
      ++usable;
      for (int round = 0; round < 400; ++round) {
        const size_t n = rng() % 150;
        std::vector<uint8_t> buf(n + 8);
        for (auto& b : buf) b = static_cast<uint8_t>(alphabet[rng() % alphabet.size()]);
        // Plant copies of a passing prefix now and then.
        for (size_t i = 0; i + sets.size() <= n; i += 1 + rng() % 40)
          for (size_t d = 0; d < sets.size(); ++d)
            for (unsigned b = 0; b < 256; ++b)
              if (sets[d][b] && rng() % 3 == 0) {
                buf[i + d] = static_cast<uint8_t>(b);
                break;
              }
        const size_t data_end = n;
        const size_t p = n ? rng() % n : 0;
        const size_t end = p + rng() % (n - p + 1);
        const size_t want = reference(sets, buf.data(), p, end, data_end);
        ASSERT_EQ(filter.find(buf.data(), p, end, data_end), want)
            << "list " << (&sets - set_lists.data()) << " wide " << wide << " p " << p << " end " << end;
        if (want < end && want + sets.size() <= data_end) ++hits;
      }
    }
  }
  allow_wide_vectors(true);
  EXPECT_GE(usable, 6);
  EXPECT_GT(hits, 300);
}

}  // namespace
}  // namespace vornik
