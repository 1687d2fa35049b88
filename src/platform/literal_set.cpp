// The search for a set of byte strings (see literal_set.h).
//
// The vector loops step only while every byte a step reads lies inside the
// span; the portable loop takes the positions that remain, and the same
// positions pass in either (the nibble tables and the whole-byte tables
// are made from the same strings, the whole-byte one as the product of the
// two nibble ones).
#include "platform/literal_set.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>

#include "common/ascii_case.h"
#include "platform/byte_kernels.h"
#include "platform/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORNIK_LITERAL_X86 1
#endif

namespace vornik {

namespace {

int vectors_allowed = 3;  // see allow_literal_vectors

constexpr size_t kMaxBucketStrings = 64;
constexpr size_t kMaxSearched = 16;       // bytes of a string compared
constexpr size_t kMaxGroupStrings = 64;   // strings of one hash group
constexpr size_t kCutOffChecks = 4096;    // string checks for a copy cut off by the span's end
constexpr unsigned kHashBits = 18;
constexpr unsigned kGroupShift = 6;  // strings grouped by the hash's top 12 bits

// What a byte of a string stands for in the data: itself, and with case
// folded its other case too.
template <class F>
void each_case(uint8_t c, bool fold, F f) {
  f(c);
  if (fold && is_ascii_letter(c)) f(static_cast<uint8_t>(c ^ 0x20));
}

#ifdef VORNIK_LITERAL_X86
// The bucket bits of the positions [x, x + 32): a bucket's bit is set at a
// position whose bytes at every tested offset pass the bucket's nibbles.
__attribute__((target("avx2"))) inline __m256i buckets_wide(const uint8_t* p, const __m256i* low, const __m256i* high,
                                                            size_t tested) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  __m256i acc = _mm256_set1_epi8(static_cast<char>(0xFF));
  for (size_t i = 0; i < tested; ++i) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i lo = _mm256_and_si256(v, nibble);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    acc = _mm256_and_si256(acc, _mm256_and_si256(_mm256_shuffle_epi8(low[i], lo), _mm256_shuffle_epi8(high[i], hi)));
  }
  return acc;
}

// Returns the first position not yet tested; a copy found goes to *hit.
template <class Verify>
__attribute__((target("avx2"))) size_t scan_wide(const uint8_t (*low)[16], const uint8_t (*high)[16], size_t tested,
                                                 const uint8_t* from, size_t n, size_t x, const Verify& verify,
                                                 const uint8_t** hit) {
  __m256i lo_t[3], hi_t[3];
  for (size_t i = 0; i < tested; ++i) {
    lo_t[i] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(low[i])));
    hi_t[i] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(high[i])));
  }
  const __m256i zero = _mm256_setzero_si256();
  alignas(32) uint8_t bits[32];
  while (x + 32 + tested - 1 <= n) {
    const __m256i acc = buckets_wide(from + x, lo_t, hi_t, tested);
    uint32_t cand = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(acc, zero)));
    if (cand) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(bits), acc);
      do {
        const unsigned j = static_cast<unsigned>(std::countr_zero(cand));
        if (const uint8_t* h = verify(x + j, bits[j])) {
          *hit = h;
          return x + j;
        }
        cand &= cand - 1;
      } while (cand);
    }
    x += 32;
  }
  return x;
}

__attribute__((target("ssse3"))) inline __m128i buckets_narrow(const uint8_t* p, const __m128i* low,
                                                               const __m128i* high, size_t tested) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  __m128i acc = _mm_set1_epi8(static_cast<char>(0xFF));
  for (size_t i = 0; i < tested; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i lo = _mm_and_si128(v, nibble);
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
    acc = _mm_and_si128(acc, _mm_and_si128(_mm_shuffle_epi8(low[i], lo), _mm_shuffle_epi8(high[i], hi)));
  }
  return acc;
}

template <class Verify>
__attribute__((target("ssse3"))) size_t scan_narrow(const uint8_t (*low)[16], const uint8_t (*high)[16], size_t tested,
                                                    const uint8_t* from, size_t n, size_t x, const Verify& verify,
                                                    const uint8_t** hit) {
  __m128i lo_t[3], hi_t[3];
  for (size_t i = 0; i < tested; ++i) {
    lo_t[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(low[i]));
    hi_t[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(high[i]));
  }
  const __m128i zero = _mm_setzero_si128();
  alignas(16) uint8_t bits[16];
  while (x + 16 + tested - 1 <= n) {
    const __m128i acc = buckets_narrow(from + x, lo_t, hi_t, tested);
    uint32_t cand = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(acc, zero))) & 0xFFFFu;
    if (cand) {
      _mm_store_si128(reinterpret_cast<__m128i*>(bits), acc);
      do {
        const unsigned j = static_cast<unsigned>(std::countr_zero(cand));
        if (const uint8_t* h = verify(x + j, bits[j])) {
          *hit = h;
          return x + j;
        }
        cand &= cand - 1;
      } while (cand);
    }
    x += 16;
  }
  return x;
}
#endif

}  // namespace

void allow_literal_vectors(int widest) { vectors_allowed = widest; }

double text_byte_share(uint8_t b) {
  const int rank = byte_commonness(b);
  if (rank == 0) return 0.0003;
  return 0.16 * std::pow(0.87, 255 - rank);
}

bool LiteralSet::build(const std::vector<std::string>& strings, bool fold) {
  *this = LiteralSet{};
  for (const std::string& s : strings)
    if (s.empty()) return false;
  if (strings.empty()) return false;
  fold_ = fold;
  strings_.clear();
  for (const std::string& given : strings) {
    std::string s = given.substr(0, kMaxSearched);
    if (fold)
      for (char& c : s) c = ascii_lower(c);
    strings_.push_back(std::move(s));
  }
  std::sort(strings_.begin(), strings_.end());
  strings_.erase(std::unique(strings_.begin(), strings_.end()), strings_.end());
  min_length_ = strings_[0].size();
  for (const std::string& s : strings_) {
    min_length_ = std::min(min_length_, s.size());
    max_length_ = std::max(max_length_, s.size());
  }
  const size_t n = strings_.size();
  if (n <= kMaxBucketStrings) {
    kind_ = kBuckets;
    tested_ = std::min<size_t>(3, min_length_);
    // Neighbours in byte order share a bucket: strings with a common start
    // add fewer nibbles to it.
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return strings_[a] < strings_[b]; });
    for (size_t k = 0; k < n; ++k) {
      const size_t b = n <= 8 ? k : k * 8 / n;
      const uint32_t i = order[k];
      bucket_strings_[b].push_back(i);
      for (size_t d = 0; d < tested_; ++d)
        each_case(static_cast<uint8_t>(strings_[i][d]), fold, [&](uint8_t c) {
          low_[d][c & 15] |= static_cast<uint8_t>(1u << b);
          high_[d][c >> 4] |= static_cast<uint8_t>(1u << b);
        });
    }
    for (size_t d = 0; d < tested_; ++d)
      for (unsigned c = 0; c < 256; ++c) byte_buckets_[d][c] = low_[d][c & 15] & high_[d][c >> 4];
    // Each bucket passes the products of its nibbles at each offset.
    pass_share_ = 0;
    for (int b = 0; b < 8; ++b) {
      if (bucket_strings_[b].empty()) continue;
      double p = 1.0;
      for (size_t d = 0; d < tested_; ++d) {
        double s = 0;
        for (unsigned c = 0; c < 256; ++c)
          if (byte_buckets_[d][c] & (1u << b)) s += text_byte_share(static_cast<uint8_t>(c));
        p *= s;
      }
      pass_share_ += p;
    }
    for (size_t i = 0; i < n && i < 16; ++i)
      for (size_t d = 0; d < tested_; ++d) {
        const uint8_t c = static_cast<uint8_t>(strings_[i][d]);
        direct_mask_[i][d] = fold && is_ascii_letter(c) ? 0x20 : 0;
        direct_value_[i][d] = c | direct_mask_[i][d];
      }
#ifdef VORNIK_LITERAL_X86
    if (vectors_allowed >= 3 && use_wide_vectors()) vector_kind_ = 2;
    else if (vectors_allowed >= 2 && cpu_has_ssse3()) vector_kind_ = 1;
    else if (vectors_allowed >= 1 && n <= 16) vector_kind_ = 3;
#endif
  } else {
    kind_ = kHash;
    hashed_ = std::min<size_t>(4, min_length_);
    hash_bits_.assign((size_t{1} << kHashBits) / 64, 0);
    hash_from_.assign((size_t{1} << (kHashBits - kGroupShift)) + 1, 0);
    std::vector<uint32_t> hashes(n);
    for (size_t i = 0; i < n; ++i) {
      hashes[i] = hash_at(reinterpret_cast<const uint8_t*>(strings_[i].data()));
      hash_bits_[hashes[i] >> 6] |= uint64_t{1} << (hashes[i] & 63);
      ++hash_from_[(hashes[i] >> kGroupShift) + 1];
    }
    for (size_t g = 1; g < hash_from_.size(); ++g)
      if (hash_from_[g] > kMaxGroupStrings) {
        *this = LiteralSet{};
        return false;
      }
    for (size_t g = 1; g < hash_from_.size(); ++g) hash_from_[g] += hash_from_[g - 1];
    hash_strings_.assign(n, HashEntry{});
    std::vector<uint32_t> at(hash_from_.begin(), hash_from_.end() - 1);
    for (size_t i = 0; i < n; ++i) {
      HashEntry& e = hash_strings_[at[hashes[i] >> kGroupShift]++];
      e.hash = hashes[i];
      e.index = static_cast<uint32_t>(i);
      if (strings_[i].size() >= 4) std::memcpy(&e.prefix, strings_[i].data(), 4);
    }
    // Positions pass where their hash is taken: by chance, or because
    // they begin one of the strings.
    size_t taken = 0;
    for (uint64_t w : hash_bits_) taken += static_cast<size_t>(std::popcount(w));
    pass_share_ = static_cast<double>(taken) / static_cast<double>(size_t{1} << kHashBits);
    for (const std::string& s : strings_) {
      double p = 1.0;
      for (size_t d = 0; d < hashed_; ++d) {
        const uint8_t c = static_cast<uint8_t>(s[d]);
        double share = 0;
        each_case(c, fold, [&](uint8_t v) { share += text_byte_share(v); });
        p *= share;
      }
      pass_share_ += p;
    }
  }
  pass_share_ = std::min(pass_share_, 1.0);
  return true;
}

bool LiteralSet::equal_at(const uint8_t* p, size_t i) const {
  const std::string& s = strings_[i];
  const uint8_t* k = reinterpret_cast<const uint8_t*>(s.data());
  if (!fold_) return std::memcmp(p, k, s.size()) == 0;
  for (size_t j = 0; j < s.size(); ++j)
    if (ascii_lower(p[j]) != k[j]) return false;
  return true;
}

// The hash of a position's first `hashed_` bytes, each with bit 0x20 set
// when folding (a letter's two cases, and the strings' lower case, hash
// alike; other bytes only collide more).
uint32_t LiteralSet::hash_at(const uint8_t* p) const {
  uint32_t w = 0;
  for (size_t d = 0; d < hashed_; ++d) w |= static_cast<uint32_t>(p[d]) << (8 * d);
  if (fold_) w |= 0x20202020u & (hashed_ == 4 ? 0xFFFFFFFFu : (1u << (8 * hashed_)) - 1);
  return (w * 0x9E3779B1u) >> (32 - kHashBits);
}

const uint8_t* LiteralSet::verify_buckets(const uint8_t* from, size_t n, size_t x, uint32_t buckets) const {
  while (buckets) {
    const unsigned b = static_cast<unsigned>(std::countr_zero(buckets));
    for (uint32_t i : bucket_strings_[b])
      if (strings_[i].size() <= n - x && equal_at(from + x, i)) return from + x;
    buckets &= buckets - 1;
  }
  return nullptr;
}

const uint8_t* LiteralSet::verify_hash(const uint8_t* from, size_t n, size_t x) const {
  const uint32_t h = hash_at(from + x);
  if (!((hash_bits_[h >> 6] >> (h & 63)) & 1)) return nullptr;
  return verify_hashed(from, n, x, h);
}

// A position whose hash `h` is taken: the strings of its group with that
// very hash are compared, those of four bytes or more first by their first
// four (without folding, the bytes the hash was made of), so that a chance
// hit costs no call.
const uint8_t* LiteralSet::verify_hashed(const uint8_t* from, size_t n, size_t x, uint32_t h) const {
  const uint32_t g = h >> kGroupShift;
  const bool by_prefix = hashed_ == 4 && !fold_ && n - x >= 4;
  uint32_t word = 0;
  if (by_prefix) std::memcpy(&word, from + x, 4);
  for (uint32_t k = hash_from_[g]; k < hash_from_[g + 1]; ++k) {
    const HashEntry& e = hash_strings_[k];
    if (e.hash != h || (by_prefix && e.prefix != word)) continue;
    if (strings_[e.index].size() <= n - x && equal_at(from + x, e.index)) return from + x;
  }
  return nullptr;
}

// The portable loop over the candidates from x on (x + min_length <= n).
const uint8_t* LiteralSet::scan_rest(const uint8_t* from, size_t n, size_t x) const {
  const size_t last = n - min_length_;
  if (kind_ == kBuckets) {
    const uint8_t* t0 = byte_buckets_[0];
    const uint8_t* t1 = byte_buckets_[tested_ > 1 ? 1 : 0];
    const uint8_t* t2 = byte_buckets_[tested_ > 2 ? 2 : 0];
    const size_t o1 = tested_ > 1 ? 1 : 0, o2 = tested_ > 2 ? 2 : 0;
    for (; x <= last; ++x) {
      const uint32_t b = t0[from[x]] & t1[from[x + o1]] & t2[from[x + o2]];
      if (b)
        if (const uint8_t* h = verify_buckets(from, n, x, b)) return h;
    }
    return nullptr;
  }
  if (hashed_ == 4 && !fold_) {
    // One load, multiply and bit test per position.
    for (; x + 4 <= n && x <= last; ++x) {
      uint32_t w;
      std::memcpy(&w, from + x, 4);
      const uint32_t h = (w * 0x9E3779B1u) >> (32 - kHashBits);
      if ((hash_bits_[h >> 6] >> (h & 63)) & 1)
        if (const uint8_t* hit = verify_hashed(from, n, x, h)) return hit;
    }
  } else if (hashed_ == 4) {
    for (; x + 4 <= n && x <= last; ++x) {
      uint32_t w;
      std::memcpy(&w, from + x, 4);
      const uint32_t h = ((w | 0x20202020u) * 0x9E3779B1u) >> (32 - kHashBits);
      if ((hash_bits_[h >> 6] >> (h & 63)) & 1)
        if (const uint8_t* hit = verify_hashed(from, n, x, h)) return hit;
    }
  }
  for (; x <= last; ++x)
    if (const uint8_t* hit = verify_hash(from, n, x)) return hit;
  return nullptr;
}

#ifdef VORNIK_LITERAL_X86
// The SSE2 loop: the tested bytes of every string compared at 16 positions
// per step; a position where all of some string's pass goes to the bucket
// test and the full comparison. Returns the first position not yet tested.
size_t LiteralSet::scan_direct(const uint8_t* from, size_t n, size_t x, const uint8_t** hit) const {
  const size_t count = strings_.size();
  while (x + 16 + tested_ - 1 <= n) {
    __m128i v[3];
    for (size_t d = 0; d < tested_; ++d) v[d] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x + d));
    __m128i any = _mm_setzero_si128();
    for (size_t i = 0; i < count; ++i) {
      __m128i all = _mm_set1_epi8(static_cast<char>(0xFF));
      for (size_t d = 0; d < tested_; ++d) {
        const __m128i b = _mm_or_si128(v[d], _mm_set1_epi8(static_cast<char>(direct_mask_[i][d])));
        all = _mm_and_si128(all, _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(direct_value_[i][d]))));
      }
      any = _mm_or_si128(any, all);
    }
    uint32_t cand = static_cast<uint32_t>(_mm_movemask_epi8(any));
    while (cand) {
      const size_t at = x + static_cast<size_t>(std::countr_zero(cand));
      uint32_t buckets = byte_buckets_[0][from[at]];
      for (size_t d = 1; d < tested_; ++d) buckets &= byte_buckets_[d][from[at + d]];
      if (const uint8_t* h = verify_buckets(from, n, at, buckets)) {
        *hit = h;
        return at;
      }
      cand &= cand - 1;
    }
    x += 16;
  }
  return x;
}
#endif

const uint8_t* LiteralSet::find(const uint8_t* from, size_t n) const {
  if (kind_ == kNone || n < min_length_) return nullptr;
  size_t x = 0;
#ifdef VORNIK_LITERAL_X86
  if (kind_ == kBuckets && vector_kind_ > 0) {
    auto verify = [&](size_t at, uint32_t buckets) { return verify_buckets(from, n, at, buckets); };
    const uint8_t* hit = nullptr;
    if (vector_kind_ == 2) x = scan_wide(low_, high_, tested_, from, n, x, verify, &hit);
    else if (vector_kind_ == 1) x = scan_narrow(low_, high_, tested_, from, n, x, verify, &hit);
    else x = scan_direct(from, n, x, &hit);
    if (hit) return hit;
    if (x > n - min_length_) return nullptr;
  }
#endif
  return scan_rest(from, n, x);
}

const uint8_t* LiteralSet::find_possible(const uint8_t* from, size_t n) const {
  if (kind_ == kNone) return nullptr;
  const uint8_t* whole = find(from, n);
  // Only a position closer to the end than the longest string can begin a
  // copy the span cuts off.
  const size_t cut_from = n >= max_length_ ? n - max_length_ + 1 : 0;
  const size_t stop = whole ? static_cast<size_t>(whole - from) : n;
  size_t checks = 0;
  for (size_t x = cut_from; x < stop; ++x) {
    const size_t left = n - x;
    for (size_t i = 0; i < strings_.size(); ++i) {
      // Past its budget the check gives up: any place from here on may
      // begin a copy, which is what the result promises.
      if (++checks > kCutOffChecks) return from + x;
      const std::string& s = strings_[i];
      if (s.size() <= left) continue;
      size_t j = 0;
      while (j < left && (fold_ ? ascii_lower(from[x + j]) : from[x + j]) == static_cast<uint8_t>(s[j])) ++j;
      if (j == left) return from + x;
    }
  }
  return whole;
}

}  // namespace vornik
