// Line-feed counting (see line_feeds.h): 32 bytes a step where the
// processor has AVX2 (the last step overlapping the one before), else a
// byte-wide sum per block that the compiler turns into vector code; a
// stretch shorter than a step by a byte search per line feed. All read
// only inside the stretch.
#include "input/line_feeds.h"

#include <bit>
#include <cstring>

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
    const void* hit = memrchr(buf + from, '\n', to - from);
    *last = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buf);
  }
  return n;
}

#ifdef VORNIK_LF_X86
bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return yes;
}

__attribute__((target("avx2,popcnt"))) size_t count_wide(const uint8_t* buf, size_t from, size_t to,
                                                        size_t* last) {
  const __m256i lf = _mm256_set1_epi8('\n');
  size_t n = 0, p = from;
  size_t last_block = 0;
  uint32_t last_bits = 0;
  while (to - p >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + p));
    const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
    if (bits) {
      n += static_cast<size_t>(_mm_popcnt_u32(bits));
      last_block = p;
      last_bits = bits;
    }
    p += 32;
  }
  if (p < to) {
    // The last 32 bytes of the stretch, less those already counted.
    const size_t q = to - 32;
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(buf + q));
    const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf))) >> (p - q)
                          << (p - q);
    if (bits) {
      n += static_cast<size_t>(_mm_popcnt_u32(bits));
      last_block = q;
      last_bits = bits;
    }
  }
  if (last_bits) *last = last_block + 31 - static_cast<size_t>(std::countl_zero(last_bits));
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
