// A set of byte strings searched together: the first position in a span at
// which any of them begins. The engines hand it the strings that every
// match must hold (the required texts of a set of expressions, the keywords
// of a small keyword set) and send what it finds to their own machines,
// which decide exactly; this only tells where a copy of one of the strings
// lies.
//
// Two ways of searching, chosen when the set is built:
// - up to 64 strings: their first (up to) three bytes as a fingerprint of
//   eight buckets, tested 32 (AVX2) or 16 (SSSE3) positions per step with
//   byte shuffles of nibble tables; a position passes when some bucket
//   holds its bytes at every tested offset, and each passing position is
//   compared in full with the strings of its buckets (a processor with
//   SSE2 alone compares the tested bytes of up to 16 strings directly,
//   16 positions per step);
// - more strings: a hash of their first (up to) four bytes in a bit table
//   of 262,144 bits (as large as stays in the first-level cache, so that
//   a thousand strings leave few chance hits), one probe per position,
//   with the strings of a hash compared in full.
// Processors without those instructions (and the tests, when told to) take
// a portable loop that lets through the same positions. Every result is
// exact: a reported position holds a copy. Every byte read lies inside the
// span given.
//
// So that no data makes a search slow, a string longer than 16 bytes is
// searched as its first 16 (a reported position holds a copy of those),
// duplicates count once, and a set that the hash would crowd (more than 64
// strings sharing its first bytes) is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vornik {

class LiteralSet {
 public:
  // Sets the set up for the strings (duplicates allowed). With `fold` an
  // ASCII letter of a string and of the data compare equal in either case.
  // False (and an empty set) when there is no string, one is empty, or the
  // hash would be crowded.
  bool build(const std::vector<std::string>& strings, bool fold);
  bool empty() const { return strings_.empty(); }
  size_t size() const { return strings_.size(); }
  // Of the strings as searched (at most 16 bytes).
  size_t min_length() const { return min_length_; }
  size_t max_length() const { return max_length_; }

  // The first position x in [from, from + n) at which a whole copy of one
  // of the strings lies inside the span; nullptr when there is none.
  const uint8_t* find(const uint8_t* from, size_t n) const;

  // The same, but a position whose bytes up to the span's end begin one of
  // the strings (a copy the span cuts off) counts too: no copy of any
  // string can begin before the result in data that goes on past the span.
  const uint8_t* find_possible(const uint8_t* from, size_t n) const;

  // A rough share of text positions that pass the fingerprint or the hash,
  // by the usual byte frequencies of text: what a search costs per byte
  // beyond the scan itself.
  double pass_share() const { return pass_share_; }

 private:
  enum Kind { kNone, kBuckets, kHash };
  bool equal_at(const uint8_t* p, size_t i) const;
  const uint8_t* verify_buckets(const uint8_t* from, size_t n, size_t x, uint32_t buckets) const;
  const uint8_t* verify_hash(const uint8_t* from, size_t n, size_t x) const;
  const uint8_t* verify_hashed(const uint8_t* from, size_t n, size_t x, uint32_t h) const;
  const uint8_t* scan_rest(const uint8_t* from, size_t n, size_t x) const;
  size_t scan_direct(const uint8_t* from, size_t n, size_t x, const uint8_t** hit) const;
  uint32_t hash_at(const uint8_t* p) const;

  Kind kind_ = kNone;
  bool fold_ = false;
  std::vector<std::string> strings_;  // lower-cased letters when folding
  size_t min_length_ = 0, max_length_ = 0;
  double pass_share_ = 1.0;

  // Buckets: the tested offsets, the nibble tables per offset (bucket bits
  // of the strings whose byte there has that low or high nibble), the same
  // per whole byte for the portable loop, and the strings of each bucket.
  size_t tested_ = 0;
  alignas(16) uint8_t low_[3][16] = {};
  alignas(16) uint8_t high_[3][16] = {};
  uint8_t byte_buckets_[3][256] = {};
  std::vector<uint32_t> bucket_strings_[8];
  int vector_kind_ = 0;  // 0 portable, 1 SSSE3, 2 AVX2, 3 SSE2: chosen at build
  // For the SSE2 loop: each string's tested bytes, and 0x20 where a letter
  // passes in either case.
  uint8_t direct_value_[16][3] = {}, direct_mask_[16][3] = {};

  // Hash: the bytes hashed, the bit table, and the strings by hash (their
  // hashes, first four bytes where they have four, and indices, grouped by
  // the hash's top bits: starts in `hash_from_`).
  struct HashEntry {
    uint32_t hash = 0;
    uint32_t prefix = 0;
    uint32_t index = 0;
  };
  size_t hashed_ = 0;
  std::vector<uint64_t> hash_bits_;
  std::vector<uint32_t> hash_from_;
  std::vector<HashEntry> hash_strings_;
};

// A rough share of text positions holding the byte, by byte_commonness.
double text_byte_share(uint8_t b);

// For the tests: the loops a set built from now on may use: 3 any (the
// default), 2 at most SSSE3, 1 at most SSE2, 0 only the portable one.
// allow_wide_vectors (see byte_kernels.h) holds back AVX2 as well.
void allow_literal_vectors(int widest);

}  // namespace vornik
