// The byte-string finder (see pair_search.h). The vector loops test the
// chosen bytes at 32 (AVX2, when the processor has it) or 16 (SSE2)
// candidate positions per step; candidates that pass are compared in full
// unless the tested bytes are the whole string. Every byte read lies inside
// the span: a step is taken only while all its candidates have room for the
// whole string, and the scalar loop tests the rest.
#include "keyword/pair_search.h"

#include <bit>
#include <utility>
#include <cstring>

#include "keyword/keyword_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORNIK_PAIR_X86 1
#endif

namespace vornik {

uint8_t byte_commonness(uint8_t c) {
  static const char kOrder[] =
      " etaoinsrhldcumfpgwybv,.\nk\tTSAIx(){};=_-\"'jCMBPHWDRELNOFGq0123456789z/*:#&<>"
      "UYKVJ[]!?+|XQZ%@$^~`\\\r";
  static const struct Table {
    uint8_t rank[256] = {};
    Table() {
      const size_t n = sizeof kOrder - 1;
      for (size_t i = 0; i < n; ++i) rank[static_cast<uint8_t>(kOrder[i])] = static_cast<uint8_t>(255 - i);
    }
  } table;
  return table.rank[c];
}

void PairFinder::reset(const uint8_t* text, size_t length, bool fold_case) {
  text_.assign(reinterpret_cast<const char*>(text), length);
  fold_ = fold_case;
  tested_ = 0;
  exact_ = false;
  if (length == 0) return;
  auto folded = [&](size_t i) { return fold_case ? fold_lower(text[i]) : text[i]; };
  auto rank = [&](size_t i) {
    const uint8_t l = folded(i);
    // Under folded case a letter stands for two bytes.
    return byte_commonness(l) + ((fold_case && l >= 'a' && l <= 'z') ? byte_commonness(fold_upper(l)) / 8 : 0);
  };
  if (length <= 3) {
    tested_ = static_cast<int>(length);
    for (size_t i = 0; i < length; ++i) offset_[i] = i;
    exact_ = true;
  } else {
    size_t a = 0;
    for (size_t i = 1; i < length; ++i)
      if (rank(i) < rank(a)) a = i;
    // The second byte: the rarest other one, preferring another value (the
    // same byte twice tells less) and, between equals, the farther one
    // (neighbouring letters go together more often).
    size_t b = a == 0 ? 1 : 0;
    auto better = [&](size_t i) {
      const bool same_i = folded(i) == folded(a), same_b = folded(b) == folded(a);
      if (same_i != same_b) return !same_i;
      if (rank(i) != rank(b)) return rank(i) < rank(b);
      const size_t di = i > a ? i - a : a - i, db = b > a ? b - a : a - b;
      return di > db;
    };
    for (size_t i = 0; i < length; ++i)
      if (i != a && better(i)) b = i;
    tested_ = 2;
    size_t picked[3] = {a, b, 0};
    // Two of the most common bytes still pass at a few positions in a
    // hundred: a third byte keeps the full comparisons rare.
    const int kCommon = 240;
    if (rank(a) >= kCommon && rank(b) >= kCommon) {
      size_t c = length;
      for (size_t i = 0; i < length; ++i)
        if (i != a && i != b && (c == length || rank(i) < rank(c))) c = i;
      picked[2] = c;
      tested_ = 3;
    }
    for (int i = 1; i < tested_; ++i)
      for (int j = i; j > 0 && picked[j - 1] > picked[j]; --j) std::swap(picked[j - 1], picked[j]);
    for (int i = 0; i < tested_; ++i) offset_[i] = picked[i];
  }
  for (int i = 0; i < tested_; ++i) {
    value_[i] = folded(offset_[i]);
    mask_[i] = fold_case && value_[i] >= 'a' && value_[i] <= 'z' ? 0x20 : 0;
  }
}

bool PairFinder::equal_at(const uint8_t* p) const {
  const uint8_t* k = reinterpret_cast<const uint8_t*>(text_.data());
  const size_t m = text_.size();
  if (!fold_) return std::memcmp(p, k, m) == 0;
  for (size_t i = 0; i < m; ++i)
    if (fold_lower(p[i]) != fold_lower(k[i])) return false;
  return true;
}

// Every candidate in [from, end - length], one at a time.
const uint8_t* PairFinder::find_scalar(const uint8_t* from, const uint8_t* end) const {
  const size_t m = text_.size();
  if (static_cast<size_t>(end - from) < m) return nullptr;
  const uint8_t* last = end - m;
  if (mask_[0] == 0) {
    // The first tested byte has one value: the byte scan finds its places.
    const uint8_t* at = from + offset_[0];
    const uint8_t* stop = last + offset_[0];
    while (at <= stop) {
      const void* hit = std::memchr(at, value_[0], static_cast<size_t>(stop - at) + 1);
      if (!hit) return nullptr;
      const uint8_t* c = static_cast<const uint8_t*>(hit) - offset_[0];
      if (equal_at(c)) return c;
      at = static_cast<const uint8_t*>(hit) + 1;
    }
    return nullptr;
  }
  for (const uint8_t* c = from; c <= last; ++c) {
    bool pass = true;
    for (int i = 0; i < tested_ && pass; ++i) pass = (c[offset_[i]] | mask_[i]) == value_[i];
    if (pass && (exact_ || equal_at(c))) return c;
  }
  return nullptr;
}

#ifdef VORNIK_PAIR_X86
namespace {

bool wide_allowed = true;

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes && wide_allowed;
}

struct Tested {
  int count;
  size_t offset[3];
  uint8_t value[3], mask[3];
};

// The vector loops return the first candidate they could not test (or, on
// a hit, the hit with *found set); candidates that pass the byte test are
// handed to `check`.
//
// The wide loop is made per number of tested bytes and per folding, and
// tests 64 positions a step, so that a rare pair costs little more than
// reading the bytes.
template <int N, bool Fold>
__attribute__((target("avx2"))) inline uint32_t wide_hits(const __m256i* value, const __m256i* mask,
                                                          const size_t* offset, const uint8_t* p) {
  __m256i eq = _mm256_set1_epi8(-1);
  for (int i = 0; i < N; ++i) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + offset[i]));
    if (Fold) v = _mm256_or_si256(v, mask[i]);
    eq = _mm256_and_si256(eq, _mm256_cmpeq_epi8(v, value[i]));
  }
  return static_cast<uint32_t>(_mm256_movemask_epi8(eq));
}

template <int N, bool Fold, class Check>
__attribute__((target("avx2"))) const uint8_t* scan_avx2_n(const Tested& t, const uint8_t* p, const uint8_t* end,
                                                           size_t m, const Check& check, bool* found) {
  __m256i value[N], mask[N];
  for (int i = 0; i < N; ++i) {
    value[i] = _mm256_set1_epi8(static_cast<char>(t.value[i]));
    mask[i] = _mm256_set1_epi8(static_cast<char>(t.mask[i]));
  }
  for (;;) {
    uint64_t bits;
    size_t step;
    if (static_cast<size_t>(end - p) >= m + 63) {
      bits = wide_hits<N, Fold>(value, mask, t.offset, p) |
             static_cast<uint64_t>(wide_hits<N, Fold>(value, mask, t.offset, p + 32)) << 32;
      step = 64;
    } else if (static_cast<size_t>(end - p) >= m + 31) {
      bits = wide_hits<N, Fold>(value, mask, t.offset, p);
      step = 32;
    } else {
      return p;
    }
    while (bits) {
      const uint8_t* c = p + std::countr_zero(bits);
      if (check(c)) {
        *found = true;
        return c;
      }
      bits &= bits - 1;
    }
    p += step;
  }
}

template <class Check>
const uint8_t* scan_avx2(const Tested& t, const uint8_t* p, const uint8_t* end, size_t m, const Check& check,
                         bool* found) {
  const bool fold = t.mask[0] | t.mask[1] | t.mask[2];
  switch (t.count * 2 + (fold ? 1 : 0)) {
    case 2: return scan_avx2_n<1, false>(t, p, end, m, check, found);
    case 3: return scan_avx2_n<1, true>(t, p, end, m, check, found);
    case 4: return scan_avx2_n<2, false>(t, p, end, m, check, found);
    case 5: return scan_avx2_n<2, true>(t, p, end, m, check, found);
    case 6: return scan_avx2_n<3, false>(t, p, end, m, check, found);
    default: return scan_avx2_n<3, true>(t, p, end, m, check, found);
  }
}

template <class Check>
const uint8_t* scan_sse2(const Tested& t, const uint8_t* p, const uint8_t* end, size_t m, const Check& check,
                         bool* found) {
  __m128i value[3], mask[3];
  for (int i = 0; i < 3; ++i) {
    value[i] = _mm_set1_epi8(static_cast<char>(t.value[i]));
    mask[i] = _mm_set1_epi8(static_cast<char>(t.mask[i]));
  }
  while (static_cast<size_t>(end - p) >= m + 15) {
    __m128i eq = _mm_cmpeq_epi8(
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + t.offset[0])), mask[0]), value[0]);
    for (int i = 1; i < t.count; ++i)
      eq = _mm_and_si128(
          eq, _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + t.offset[i])), mask[i]),
                             value[i]));
    uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(eq));
    while (bits) {
      const uint8_t* c = p + std::countr_zero(bits);
      if (check(c)) {
        *found = true;
        return c;
      }
      bits &= bits - 1;
    }
    p += 16;
  }
  return p;
}

}  // namespace
#endif

void allow_wide_pair_search(bool allowed) {
#ifdef VORNIK_PAIR_X86
  wide_allowed = allowed;
#else
  (void)allowed;
#endif
}

const uint8_t* PairFinder::find(const uint8_t* from, size_t n) const {
  const size_t m = text_.size();
  if (m == 0 || n < m) return nullptr;
  const uint8_t* end = from + n;
  const uint8_t* p = from;
#ifdef VORNIK_PAIR_X86
  // A single byte of one value: the library's byte scan is as fast.
  if (!(tested_ == 1 && mask_[0] == 0)) {
    Tested t{tested_, {offset_[0], offset_[1], offset_[2]}, {value_[0], value_[1], value_[2]},
             {mask_[0], mask_[1], mask_[2]}};
    bool found = false;
    auto check = [this](const uint8_t* c) { return exact_ || equal_at(c); };
    p = have_avx2() ? scan_avx2(t, p, end, m, check, &found) : scan_sse2(t, p, end, m, check, &found);
    if (found) return p;
  }
#endif
  return find_scalar(p, end);
}

}  // namespace vornik
