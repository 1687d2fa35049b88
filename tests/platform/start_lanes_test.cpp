// The start scan against testing every position in turn: lanes of one or
// two offsets, each a test of up to three runs of bytes (some with both
// cases of their letters), the other offsets' sets arbitrary, on ranges
// whose ends fall at every distance from the data end (nothing at or past
// the data end may be read, and positions whose bytes are not all there
// are found), in the wide and the narrow loop.
#include "platform/byte_kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vornik {
namespace {

bool in_test(const ByteTest& t, unsigned b) {
  for (int r = 0; r < t.runs; ++r)
    if (static_cast<uint8_t>((b | t.mask[r]) - t.lo[r]) <= t.span[r]) return true;
  return false;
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

TEST(StartLanes, FindEqualsTestingEveryPosition) {
  std::mt19937 rng(23);
  // Letters of both cases, the bytes that differ from them by 0x20, digits
  // and the ends of the byte range.
  static const char kAlphabet[] = "abqzABQZ@[`{019\0\xff\x80";
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  int hits = 0;
  for (bool wide : {true, false}) {
    allow_wide_vectors(wide);
    for (int round = 0; round < 2000; ++round) {
      const size_t depth = 2 + rng() % 4;
      std::vector<ByteSet> sets(depth);
      for (ByteSet& s : sets)
        for (int i = 0; i < 3; ++i) s[static_cast<uint8_t>(alphabet[rng() % alphabet.size()])] = true;
      StartLanes lanes;
      lanes.tested = 1 + static_cast<int>(rng() % 2);
      for (int i = 0; i < lanes.tested; ++i) {
        ByteTest& t = lanes.test[i];
        t.runs = 1 + static_cast<int>(rng() % 3);
        for (int r = 0; r < t.runs; ++r) {
          t.mask[r] = rng() % 2 ? 0x20 : 0;
          t.lo[r] = static_cast<uint8_t>(alphabet[rng() % alphabet.size()] | t.mask[r]);
          t.span[r] = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 30 : 0);
        }
        // The set at the lane's offset: some of the bytes its test lets
        // through (a lane may let through more than its set, never less).
        lanes.offset[i] = i == 0 ? rng() % depth : (lanes.offset[0] + 1 + rng() % (depth - 1)) % depth;
        ByteSet& s = sets[lanes.offset[i]];
        for (unsigned b = 0; b < 256; ++b) s[b] = in_test(t, b) && rng() % 4 != 0;
      }
      const size_t n = rng() % 150;
      std::vector<uint8_t> buf(n + 8);
      for (auto& b : buf) b = static_cast<uint8_t>(alphabet[rng() % alphabet.size()]);
      // Plant positions that pass, densely or far apart.
      const size_t gap = 1 + rng() % 80;
      for (size_t i = 0; i + depth <= n; i += 1 + rng() % gap)
        for (size_t d = 0; d < depth; ++d) {
          std::vector<uint8_t> members;
          for (unsigned b = 0; b < 256; ++b)
            if (sets[d][b]) members.push_back(static_cast<uint8_t>(b));
          if (!members.empty()) buf[i + d] = members[rng() % members.size()];
        }
      const size_t data_end = n;
      // Bytes at and past the data end would pass: they must not be read.
      for (size_t q = data_end; q < buf.size(); ++q)
        for (unsigned b = 0; b < 256; ++b)
          if (sets[q % depth][b]) buf[q] = static_cast<uint8_t>(b);
      for (size_t p = 0; p <= n; p += 1 + rng() % 7) {
        for (size_t end = p; end <= n; end += 1 + rng() % 3) {
        const size_t want = reference(sets, buf.data(), p, end, data_end);
        ASSERT_EQ(find_passing_start(lanes, sets.data(), depth, buf.data(), p, end, data_end), want)
            << "round " << round << " wide " << wide << " p " << p << " end " << end;
        if (want < end && want + depth <= data_end) ++hits;
        }
      }
    }
  }
  allow_wide_vectors(true);
  EXPECT_GT(hits, 300);
}

}  // namespace
}  // namespace vornik
