// The search for the line feed that ends a record, made for records of a
// few bytes: one look at 16 bytes finds it without a call, and only a
// longer record goes on to the library's byte search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vornik {

// The first line feed in [p, p + n), nullptr when there is none. The
// `readable` bytes from p (at least n) may be read, however many of them
// lie past the range.
inline const uint8_t* find_line_feed(const uint8_t* p, size_t n, size_t readable) {
#if defined(__SSE2__)
  if (readable >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
    if (n < 16) hits &= (1u << n) - 1;
    if (hits) return p + __builtin_ctz(hits);
    if (n <= 16) return nullptr;
    return static_cast<const uint8_t*>(std::memchr(p + 16, '\n', n - 16));
  }
#endif
  return static_cast<const uint8_t*>(std::memchr(p, '\n', n));
}

}  // namespace vornik
