// The scan for a string's tested bytes (see byte_kernels.h). The vector
// loops test them at 64 or 32 (AVX2, when the processor has it) or 16
// (SSE2) candidate positions per step. Every byte read lies inside the
// range: a step is taken only while all its candidates have room for the
// whole string, and the scalar loop tests the rest.
#include <bit>
#include <cstring>

#include "platform/byte_kernels.h"
#include "platform/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORNIK_PAIR_X86 1
#endif

namespace vornik {

namespace {

bool passes(const BytePairTest& t, const uint8_t* c, int from_test) {
  for (int i = from_test; i < t.tested; ++i)
    if ((c[t.offset[i]] | t.mask[i]) != t.value[i]) return false;
  return true;
}

// Every candidate in [from, end - length], one at a time.
const uint8_t* scan_scalar(const BytePairTest& t, const uint8_t* from, const uint8_t* end) {
  const size_t m = t.length;
  if (static_cast<size_t>(end - from) < m) return nullptr;
  const uint8_t* last = end - m;
  if (t.tested > 0 && t.mask[0] == 0) {
    // The first tested byte has one value: the byte scan finds its places.
    const uint8_t* at = from + t.offset[0];
    const uint8_t* stop = last + t.offset[0];
    while (at <= stop) {
      const void* hit = std::memchr(at, t.value[0], static_cast<size_t>(stop - at) + 1);
      if (!hit) return nullptr;
      const uint8_t* c = static_cast<const uint8_t*>(hit) - t.offset[0];
      if (passes(t, c, 1)) return c;
      at = static_cast<const uint8_t*>(hit) + 1;
    }
    return nullptr;
  }
  for (const uint8_t* c = from; c <= last; ++c)
    if (passes(t, c, 0)) return c;
  return nullptr;
}

#ifdef VORNIK_PAIR_X86
// The wide loop is made per number of tested bytes and folding, and tests
// 64 positions a step, so that a rare pair costs little more than reading
// the bytes.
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

template <int N, bool Fold>
__attribute__((target("avx2"))) const uint8_t* scan_wide(const BytePairTest& t, const uint8_t* p,
                                                         const uint8_t* end) {
  const size_t m = t.length;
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
      return scan_scalar(t, p, end);
    }
    if (bits) return p + std::countr_zero(bits);
    p += step;
  }
}

const uint8_t* scan_narrow(const BytePairTest& t, const uint8_t* p, const uint8_t* end) {
  const size_t m = t.length;
  __m128i value[3], mask[3];
  for (int i = 0; i < 3; ++i) {
    value[i] = _mm_set1_epi8(static_cast<char>(t.value[i]));
    mask[i] = _mm_set1_epi8(static_cast<char>(t.mask[i]));
  }
  while (static_cast<size_t>(end - p) >= m + 15) {
    __m128i eq = _mm_cmpeq_epi8(
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + t.offset[0])), mask[0]), value[0]);
    for (int i = 1; i < t.tested; ++i)
      eq = _mm_and_si128(eq, _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                               p + t.offset[i])),
                                                           mask[i]),
                                              value[i]));
    const uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(eq));
    if (bits) return p + std::countr_zero(bits);
    p += 16;
  }
  return scan_scalar(t, p, end);
}

BytePairScan wide_for(int tested, bool fold) {
  switch (tested * 2 + (fold ? 1 : 0)) {
    case 2: return &scan_wide<1, false>;
    case 3: return &scan_wide<1, true>;
    case 4: return &scan_wide<2, false>;
    case 5: return &scan_wide<2, true>;
    case 6: return &scan_wide<3, false>;
    default: return &scan_wide<3, true>;
  }
}
#endif

}  // namespace

BytePairScan choose_byte_pair_scan(const BytePairTest& t) {
#ifdef VORNIK_PAIR_X86
  // A single byte of one value: the library's byte scan is as fast.
  if (t.tested == 0 || (t.tested == 1 && t.mask[0] == 0)) return &scan_scalar;
  if (!use_wide_vectors()) return &scan_narrow;
  const bool fold = t.mask[0] | t.mask[1] | t.mask[2];
  return wide_for(t.tested, fold);
#else
  (void)t;
  return &scan_scalar;
#endif
}

}  // namespace vornik
