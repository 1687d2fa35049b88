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
#include "platform/cpu_features.h"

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

bool have_avx2() { return cpu_has_avx2() && wide_allowed; }

// The wide loop is made per number of tested bytes, folding and whether
// the tested bytes are the whole string, and tests 64 positions a step, so
// that a rare pair costs little more than reading the bytes.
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

}  // namespace
#endif

// The searches a finder chooses from when it is set up; each tests what
// the vector steps leave in the scalar loop.
struct PairScan {
  static const uint8_t* scalar(const PairFinder& f, const uint8_t* p, const uint8_t* end) {
    return f.find_scalar(p, end);
  }

#ifdef VORNIK_PAIR_X86
  template <int N, bool Fold, bool Exact>
  __attribute__((target("avx2"))) static const uint8_t* wide(const PairFinder& f, const uint8_t* p,
                                                             const uint8_t* end) {
    const size_t m = f.text_.size();
    __m256i value[N], mask[N];
    for (int i = 0; i < N; ++i) {
      value[i] = _mm256_set1_epi8(static_cast<char>(f.value_[i]));
      mask[i] = _mm256_set1_epi8(static_cast<char>(f.mask_[i]));
    }
    for (;;) {
      uint64_t bits;
      size_t step;
      if (static_cast<size_t>(end - p) >= m + 63) {
        bits = wide_hits<N, Fold>(value, mask, f.offset_, p) |
               static_cast<uint64_t>(wide_hits<N, Fold>(value, mask, f.offset_, p + 32)) << 32;
        step = 64;
      } else if (static_cast<size_t>(end - p) >= m + 31) {
        bits = wide_hits<N, Fold>(value, mask, f.offset_, p);
        step = 32;
      } else {
        return f.find_scalar(p, end);
      }
      while (bits) {
        const uint8_t* c = p + std::countr_zero(bits);
        if (Exact || f.equal_at(c)) return c;
        bits &= bits - 1;
      }
      p += step;
    }
  }

  static const uint8_t* narrow(const PairFinder& f, const uint8_t* p, const uint8_t* end) {
    const size_t m = f.text_.size();
    __m128i value[3], mask[3];
    for (int i = 0; i < 3; ++i) {
      value[i] = _mm_set1_epi8(static_cast<char>(f.value_[i]));
      mask[i] = _mm_set1_epi8(static_cast<char>(f.mask_[i]));
    }
    while (static_cast<size_t>(end - p) >= m + 15) {
      __m128i eq = _mm_cmpeq_epi8(
          _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + f.offset_[0])), mask[0]), value[0]);
      for (int i = 1; i < f.tested_; ++i)
        eq = _mm_and_si128(eq, _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                                 p + f.offset_[i])),
                                                             mask[i]),
                                                value[i]));
      uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(eq));
      while (bits) {
        const uint8_t* c = p + std::countr_zero(bits);
        if (f.exact_ || f.equal_at(c)) return c;
        bits &= bits - 1;
      }
      p += 16;
    }
    return f.find_scalar(p, end);
  }

  template <bool Exact>
  static PairFinder::Scan wide_for(int tested, bool fold) {
    switch (tested * 2 + (fold ? 1 : 0)) {
      case 2: return &wide<1, false, Exact>;
      case 3: return &wide<1, true, Exact>;
      case 4: return &wide<2, false, Exact>;
      case 5: return &wide<2, true, Exact>;
      case 6: return &wide<3, false, Exact>;
      default: return &wide<3, true, Exact>;
    }
  }
#endif

  static PairFinder::Scan choose(const PairFinder& f) {
#ifdef VORNIK_PAIR_X86
    // A single byte of one value: the library's byte scan is as fast.
    if (f.tested_ == 0 || (f.tested_ == 1 && f.mask_[0] == 0)) return &scalar;
    if (!have_avx2()) return &narrow;
    const bool fold = f.mask_[0] | f.mask_[1] | f.mask_[2];
    return f.exact_ ? wide_for<true>(f.tested_, fold) : wide_for<false>(f.tested_, fold);
#else
    (void)f;
    return &scalar;
#endif
  }
};

void PairFinder::reset(const uint8_t* text, size_t length, bool fold_case) {
  text_.assign(reinterpret_cast<const char*>(text), length);
  fold_ = fold_case;
  tested_ = 0;
  exact_ = false;
  scan_ = &PairScan::scalar;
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
  scan_ = PairScan::choose(*this);
}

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
  return scan_(*this, from, from + n);
}

}  // namespace vornik
