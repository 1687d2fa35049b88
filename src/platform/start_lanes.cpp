// The start filter's scan (see byte_kernels.h). The vector loops test the
// lanes' two offsets at 32 (AVX2, when the processor has it) or 16 (SSE2)
// positions per step, reading only while every byte a step reads lies
// below the data end; each position that passes is tested in full.
#include <bit>

#include "platform/byte_kernels.h"
#include "platform/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORNIK_FILTER_X86 1
#endif

namespace vornik {

namespace {

#ifdef VORNIK_FILTER_X86
// One tested offset's byte test, with each run's mask, low bound and span copied into every byte
// of a register. Only the first `runs` entries are compared.
struct Wide {
  __m256i mask[3], lo[3], span[3];
  int runs;
};

__attribute__((target("avx2"))) inline __m256i pass_wide(const Wide& w, const uint8_t* at) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  __m256i any = _mm256_setzero_si256();
  for (int r = 0; r < w.runs; ++r) {
    // The subtraction wraps, so a byte below `lo` turns into a large value and one unsigned
    // comparison checks both bounds; min(x, span) == x stands for x <= span. With mask 0x20, lo
    // 0x61 and span 25, "C" (0x43) gives 0x63 - 0x61 = 2 and passes, while "0" (0x30) gives 0xCF
    // and fails.
    const __m256i x = _mm256_sub_epi8(_mm256_or_si256(v, w.mask[r]), w.lo[r]);
    any = _mm256_or_si256(any, _mm256_cmpeq_epi8(_mm256_min_epu8(x, w.span[r]), x));
  }
  return any;
}

// Returns the first position not yet decided, or a candidate with *found.
__attribute__((target("avx2"))) size_t scan_avx2(const StartLanes& lanes, const ByteSet* sets, size_t depth,
                                                 const uint8_t* buf, size_t q, size_t end, size_t data_end,
                                                 bool* found) {
  const ByteTest* tests = lanes.test;
  const size_t* offsets = lanes.offset;
  const int tested = lanes.tested;
  // Room for two tests, so `tested` must not exceed 2; entry 0 is read unconditionally, so it must
  // be at least 1.
  Wide w[2];
  for (int i = 0; i < tested; ++i) {
    w[i].runs = tests[i].runs;
    for (int r = 0; r < 3; ++r) {
      w[i].mask[r] = _mm256_set1_epi8(static_cast<char>(tests[i].mask[r]));
      w[i].lo[r] = _mm256_set1_epi8(static_cast<char>(tests[i].lo[r]));
      w[i].span[r] = _mm256_set1_epi8(static_cast<char>(tests[i].span[r]));
    }
  }
  // The first condition keeps all 32 candidates below `end`; the second gives the last of them, q
  // + 31, its full `depth` bytes. With q = 0 and depth 4, data_end must be at least 35.
  while (q + 32 <= end && q + 31 + depth <= data_end) {
    __m256i all = pass_wide(w[0], buf + q + offsets[0]);
    if (tested > 1) all = _mm256_and_si256(all, pass_wide(w[1], buf + q + offsets[1]));
    uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(all));
    // Bits are taken from the lowest up, so the earliest candidate that passes in full is
    // returned.
    while (bits) {
      const size_t c = q + static_cast<size_t>(std::countr_zero(bits));
      if (bytes_pass_sets(sets, depth, buf + c)) {
        *found = true;
        return c;
      }
      // Clears the lowest set bit: 10100 becomes 10000, moving from q + 2 to q + 4.
      bits &= bits - 1;
    }
    q += 32;
  }
  return q;
}

struct Narrow {
  __m128i mask[3], lo[3], span[3];
  int runs;
};

inline __m128i pass_narrow(const Narrow& w, const uint8_t* at) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  __m128i any = _mm_setzero_si128();
  for (int r = 0; r < w.runs; ++r) {
    // Same wrapping range check as in pass_wide, on 16 bytes.
    const __m128i x = _mm_sub_epi8(_mm_or_si128(v, w.mask[r]), w.lo[r]);
    any = _mm_or_si128(any, _mm_cmpeq_epi8(_mm_min_epu8(x, w.span[r]), x));
  }
  return any;
}

size_t scan_sse2(const StartLanes& lanes, const ByteSet* sets, size_t depth, const uint8_t* buf, size_t q,
                 size_t end, size_t data_end, bool* found) {
  const ByteTest* tests = lanes.test;
  const size_t* offsets = lanes.offset;
  const int tested = lanes.tested;
  Narrow w[2];
  for (int i = 0; i < tested; ++i) {
    w[i].runs = tests[i].runs;
    for (int r = 0; r < 3; ++r) {
      w[i].mask[r] = _mm_set1_epi8(static_cast<char>(tests[i].mask[r]));
      w[i].lo[r] = _mm_set1_epi8(static_cast<char>(tests[i].lo[r]));
      w[i].span[r] = _mm_set1_epi8(static_cast<char>(tests[i].span[r]));
    }
  }
  while (q + 16 <= end && q + 15 + depth <= data_end) {
    __m128i all = pass_narrow(w[0], buf + q + offsets[0]);
    if (tested > 1) all = _mm_and_si128(all, pass_narrow(w[1], buf + q + offsets[1]));
    uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(all));
    while (bits) {
      const size_t c = q + static_cast<size_t>(std::countr_zero(bits));
      if (bytes_pass_sets(sets, depth, buf + c)) {
        *found = true;
        return c;
      }
      bits &= bits - 1;
    }
    q += 16;
  }
  // Fewer than 16 candidates, or too few data bytes, remain; everything before q has been ruled
  // out.
  return q;
}
#endif

}  // namespace

// The result is a passing position, one too close to data_end to be tested, or `end` when neither
// turns up, so a caller must tell these apart.
size_t find_passing_start(const StartLanes& lanes, const ByteSet* sets, size_t depth, const uint8_t* buf, size_t p,
                          size_t end, size_t data_end) {
  size_t q = p;
#ifdef VORNIK_FILTER_X86
  if (lanes.tested > 0) {
    bool found = false;
    q = use_wide_vectors() ? scan_avx2(lanes, sets, depth, buf, q, end, data_end, &found)
                           : scan_sse2(lanes, sets, depth, buf, q, end, data_end, &found);
    if (found) return q;
  }
#else
  (void)lanes;
#endif
  for (; q < end; ++q) {
    // The room check comes first so that bytes_pass_sets is not called without `depth` bytes. With
    // depth 4 and data_end 10, position 7 is returned untested.
    if (q + depth > data_end || bytes_pass_sets(sets, depth, buf + q)) return q;
  }
  return end;
}

}  // namespace vornik
