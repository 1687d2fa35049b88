// Line-feed counting against a byte-by-byte count, on stretches of every
// length around the vector step and with line feeds at their very ends
// (the last step overlaps the one before it and must not count twice), in
// the wide loop and in the portable one; and the backward byte search.
#include "platform/byte_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vornik {
namespace {

TEST(LineFeeds, CountAndLastEqualAPlainCount) {
  std::mt19937 rng(5);
  for (int round = 0; round < 6000; ++round) {
    const bool wide = round % 2 == 0;
    allow_wide_vectors(wide);
    const size_t n = rng() % 300;
    std::vector<uint8_t> buf(n + 1);
    const unsigned density = 1 + rng() % 40;
    for (auto& b : buf) b = rng() % density == 0 ? '\n' : static_cast<uint8_t>('a' + rng() % 3);
    const size_t from = n ? rng() % n : 0;
    const size_t to = from + rng() % (n - from + 1);
    size_t want = 0, want_last = 12345;
    for (size_t i = from; i < to; ++i)
      if (buf[i] == '\n') {
        ++want;
        want_last = i;
      }
    size_t last = 12345;
    ASSERT_EQ(count_line_feeds(buf.data(), from, to, &last), want) << from << ".." << to << " wide " << wide;
    EXPECT_EQ(last, want_last) << from << ".." << to << " wide " << wide;
  }
  allow_wide_vectors(true);
}

// Long stretches, where the counting runs in rounds (a lane holds at most
// 255 line feeds): every lane full of them, and none at all.
TEST(LineFeeds, LongStretchesCountInRounds) {
  for (bool wide : {true, false}) {
    allow_wide_vectors(wide);
    for (size_t n : {8159u, 8160u, 8161u, 8192u + 31u, 40000u}) {
      for (char fill : {'\n', 'x'}) {
        std::vector<uint8_t> buf(n, static_cast<uint8_t>(fill));
        buf[n / 3] = '\n';
        buf[n - 2] = 'y';
        size_t want = 0, want_last = 0;
        for (size_t i = 1; i < n; ++i)
          if (buf[i] == '\n') {
            ++want;
            want_last = i;
          }
        size_t last = 0;
        EXPECT_EQ(count_line_feeds(buf.data(), 1, n, &last), want) << n << " " << fill << " wide " << wide;
        EXPECT_EQ(last, want_last) << n << " " << fill << " wide " << wide;
      }
    }
  }
  allow_wide_vectors(true);
}

TEST(FindLastByte, FindsTheLastCopyInsideTheRangeOnly) {
  // The range is text[1, 1 + n): the bytes at either side of it are the
  // byte looked for and must never be found.
  const std::string text = "xabxcxdx";
  struct Case {
    size_t n;
    long want;  // offset in text, -1 for none
  } cases[] = {{0, -1}, {1, -1}, {2, -1}, {3, 3}, {4, 3}, {5, 5}, {6, 5}};
  const uint8_t* base = reinterpret_cast<const uint8_t*>(text.data());
  for (const Case& c : cases) {
    const uint8_t* got = find_last_byte(base + 1, c.n, 'x');
    EXPECT_EQ(got ? got - base : -1, c.want) << "n " << c.n;
  }
  const uint8_t high[] = {0xff, 0, 0xff, 0};
  EXPECT_EQ(find_last_byte(high, 4, 0xff), high + 2);
  EXPECT_EQ(find_last_byte(high, 4, 0), high + 3);
}

}  // namespace
}  // namespace vornik
