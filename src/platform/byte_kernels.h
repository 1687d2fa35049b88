// The byte loops that the searches spend their time in, written once for
// this machine: each takes a plain byte range and gives a position or a
// count, and uses the widest vector loop the processor offers. Every byte
// read lies inside the range given. The engines decide what to look for
// (by the rarity of bytes in text, below); these only look.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vornik {

// The number of line feeds in buf[from, to); *last receives the position
// of the last of them (untouched when there is none).
size_t count_line_feeds(const uint8_t* buf, size_t from, size_t to, size_t* last);

// The last byte of value `b` in [p, p + n), nullptr when there is none.
inline const uint8_t* find_last_byte(const uint8_t* p, size_t n, uint8_t b) {
#if defined(__GLIBC__)
  return static_cast<const uint8_t*>(memrchr(p, b, n));
#else
  while (n > 0)
    if (p[--n] == b) return p + n;
  return nullptr;
#endif
}

// How common a byte is in text, higher for more common: the usual letter
// frequencies, then capitals, digits and punctuation; control bytes and
// bytes above 127 count as rarest. Only the speed of a search depends on it:
// the searches test a string's rarest bytes first.
uint8_t byte_commonness(uint8_t c);

// Up to three bytes of a string of `length` bytes, tested at their offsets
// from a candidate position: a byte b passes at offset[i] when
// (b | mask[i]) == value[i] (a mask of 0x20 lets a letter pass in either
// case, 0 only the one value).
struct BytePairTest {
  int tested = 0;
  size_t offset[3] = {};
  uint8_t value[3] = {};
  uint8_t mask[3] = {};
  size_t length = 0;
};

// A scan for the first candidate c in [from, end - length] at which every
// tested byte passes; nullptr when there is none. The caller compares the
// rest of the string and scans on from c + 1 when it differs.
using BytePairScan = const uint8_t* (*)(const BytePairTest& test, const uint8_t* from, const uint8_t* end);

// The fastest scan for the test on this processor, chosen once when a
// string is set up.
BytePairScan choose_byte_pair_scan(const BytePairTest& test);

// A set of bytes, by value.
using ByteSet = std::array<bool, 256>;

// Whether q[d] is in sets[d] for every d < depth.
inline bool bytes_pass_sets(const ByteSet* sets, size_t depth, const uint8_t* q) {
  for (size_t d = 0; d < depth; ++d)
    if (!sets[d][q[d]]) return false;
  return true;
}

// A set of bytes as up to three runs: the bytes b for which
// ((b | mask) - lo) mod 256 <= span, for some run (a mask of 0x20 takes a
// run of lower-case letters in both cases).
struct ByteTest {
  int runs = 0;
  uint8_t mask[3] = {}, lo[3] = {}, span[3] = {};
};

// The offsets, one or two, whose sets are tested many positions at a time
// before a position is tested in full.
struct StartLanes {
  int tested = 0;
  size_t offset[2] = {};
  ByteTest test[2];
};

// The first position q in [p, end) whose bytes q[d] lie in sets[d] for
// every d < depth, or whose bytes are not all there (q + depth >
// data_end); `end` when there is none. The lanes' sets must hold those of
// their offsets (offsets below depth). Reads only below data_end.
size_t find_passing_start(const StartLanes& lanes, const ByteSet* sets, size_t depth, const uint8_t* buf, size_t p,
                          size_t end, size_t data_end);

// For the tests: lets the loops use the widest vectors the processor offers
// (the default) or only the narrower ones, so that both are exercised. A
// pair scan keeps the loop chosen when it was set up.
void allow_wide_vectors(bool allowed);

}  // namespace vornik
