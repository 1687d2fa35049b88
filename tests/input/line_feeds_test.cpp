// Line-feed counting against a byte-by-byte count, on stretches of every
// length around the vector step and with line feeds at their very ends
// (the last step overlaps the one before it and must not count twice).
#include "input/line_feeds.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vornik {
namespace {

TEST(LineFeeds, CountAndLastEqualAPlainCount) {
  std::mt19937 rng(5);
  for (int round = 0; round < 3000; ++round) {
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
    ASSERT_EQ(count_line_feeds(buf.data(), from, to, &last), want) << from << ".." << to;
    EXPECT_EQ(last, want_last) << from << ".." << to;
  }
}

}  // namespace
}  // namespace vornik
