// Line-feed counting (see byte_kernels.h): 32 bytes a step where the
// processor has AVX2 (the last step overlapping the one before), else a
// byte-wide sum per block that the compiler turns into vector code; a
// stretch shorter than a step by a byte search per line feed. All read
// only inside the stretch.
#include "platform/byte_kernels.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORNIK_LF_X86 1
#endif

namespace vornik {

namespace {

size_t count_plain(const uint8_t* buf, size_t from, size_t to, size_t* last) {
  size_t n = 0;
  size_t p = from;
  constexpr size_t kBlock = 240;  // at most 255: the block sum is one byte
  while (to - p >= kBlock) {
    uint8_t block = 0;
    for (size_t i = 0; i < kBlock; ++i) block = static_cast<uint8_t>(block + (buf[p + i] == '\n'));
    n += block;
    p += kBlock;
  }
  for (; p < to; ++p) n += buf[p] == '\n';
  if (n) {
    *last = static_cast<size_t>(find_last_byte(buf + from, to - from, '\n') - buf);
  }
  return n;
}

#ifdef VORNIK_LF_X86
bool have_avx2() { return use_wide_vectors(); }

__attribute__((target("avx2,popcnt"))) size_t count_wide(const uint8_t* buf, size_t from, size_t to,
                                                        size_t* last) {
  // Per byte lane, the number of line feeds of up to 255 steps, summed
  // into the count after each round: no branch on the data.
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i zero = _mm256_setzero_si256();
  size_t n = 0, p = from;
  while (to - p >= 32) {
    const size_t steps = std::min<size_t>((to - p) / 32, 255);
    __m256i lanes = zero;
    for (size_t i = 0; i < steps; ++i, p += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + p));
      lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(v, lf));
    }
    const __m256i sums = _mm256_sad_epu8(lanes, zero);
    n += static_cast<size_t>(_mm256_extract_epi64(sums, 0)) + static_cast<size_t>(_mm256_extract_epi64(sums, 1)) +
         static_cast<size_t>(_mm256_extract_epi64(sums, 2)) + static_cast<size_t>(_mm256_extract_epi64(sums, 3));
  }
  if (p < to) {
    // The last 32 bytes of the stretch, less those already counted.
    const size_t q = to - 32;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + q));
    const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf))) >> (p - q)
                          << (p - q);
    n += static_cast<size_t>(_mm_popcnt_u32(bits));
  }
  if (n) {
    *last = static_cast<size_t>(find_last_byte(buf + from, to - from, '\n') - buf);
  }
  return n;
}
#endif

}  // namespace

size_t count_line_feeds(const uint8_t* buf, size_t from, size_t to, size_t* last) {
  if (to <= from) return 0;
  if (to - from < 32) {
    // A record or two: a byte search per line feed.
    size_t n = 0;
    for (size_t q = from;;) {
      const void* hit = std::memchr(buf + q, '\n', to - q);
      if (!hit) break;
      *last = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buf);
      ++n;
      q = *last + 1;
    }
    return n;
  }
#ifdef VORNIK_LF_X86
  if (have_avx2()) return count_wide(buf, from, to, last);
#endif
  return count_plain(buf, from, to, last);
}

}  // namespace vornik
