// Text-mode byte translation (see text_translation.h).
//
// A CR LF file has a pair every few dozen bytes, so a byte search per pair
// and a move per line cost more in calls than in bytes. The wide versions
// treat a block at a time without a branch for the common case of at most
// one pair (or line feed) in it; only denser places take the byte loop.
// Where the processor can compress a register by a byte mask (AVX-512
// VBMI2), every pair of 64 bytes goes in one step, however dense.
#include "platform/text_translation.h"

#include <bit>
#include <cstring>

#include "platform/cpu_features.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORNIK_TT_X86 1
#endif

namespace vornik {

size_t collapse_crlf_pairs_portable(uint8_t* out, const uint8_t* in, size_t n) {
  if (n == 0) return 0;
  size_t r = 0, w = 0;
  // Runs up to the next CR move down in one piece; in[r] is a CR after each.
  for (;;) {
    const void* hit = std::memchr(in + r, '\r', n - r);
    const size_t stop = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - in) : n;
    if (out + w != in + r) std::memmove(out + w, in + r, stop - r);
    w += stop - r;
    r = stop;
    if (r >= n) return w;
    if (r + 1 < n && in[r + 1] == '\n') {
      out[w++] = '\n';
      r += 2;
    } else {
      out[w++] = '\r';
      r += 1;
    }
    if (r >= n) return w;
  }
}

size_t expand_line_feeds_portable(const uint8_t* src, size_t n, uint8_t* out) {
  size_t r = 0, o = 0;
  while (r < n) {
    const void* hit = std::memchr(src + r, '\n', n - r);
    const size_t stop = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - src) : n;
    std::memcpy(out + o, src + r, stop - r);
    o += stop - r;
    r = stop;
    if (r < n) {
      out[o++] = '\r';
      out[o++] = '\n';
      ++r;
    }
  }
  return o;
}

#if defined(__SSE2__)

namespace {

// tail_from[k] selects the bytes k to 15 of a 16-byte block (none for 16
// and 17).
struct TailMasks {
  alignas(16) uint8_t mask[18][16];
  constexpr TailMasks() : mask{} {
    for (int k = 0; k <= 17; ++k)
      for (int i = 0; i < 16; ++i) mask[k][i] = i >= k ? 0xFF : 0;
  }
};
constexpr TailMasks tail_from;

constexpr size_t kWidePieceMin = 256;

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// One block of 16 bytes at in + r, v its bytes and v_cr where they are CRs:
// v and the block one byte later (u) give the pairs, a CR in v above an LF
// in u. With one pair at k, the output is v before k and u from k on, 15
// bytes; without, v. Two or more (empty lines) go one byte at a time.
inline void collapse_block(uint8_t* out, size_t& w, const uint8_t* in, size_t r, __m128i v, __m128i v_cr) {
  const __m128i u = load16(in + r + 1);
  const unsigned pairs = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_and_si128(v_cr, _mm_cmpeq_epi8(u, _mm_set1_epi8('\n')))));
  if (pairs & (pairs - 1)) {
    for (size_t i = r; i < r + 16; ++i)
      if (!(in[i] == '\r' && in[i + 1] == '\n')) out[w++] = in[i];
    return;
  }
  const int k = std::countr_zero(pairs | 0x10000u);
  const __m128i from_u = _mm_load_si128(reinterpret_cast<const __m128i*>(tail_from.mask[k]));
  store16(out + w, _mm_xor_si128(v, _mm_and_si128(_mm_xor_si128(v, u), from_u)));
  w += pairs ? 15 : 16;
}

// In place, nothing moves before the first CR: r and w start there. False
// when there is none (all n bytes stay).
inline bool skip_to_first_cr(uint8_t* out, const uint8_t* in, size_t n, size_t& r, size_t& w) {
  r = w = 0;
  if (out != in) return true;
  const void* first = std::memchr(in, '\r', n);
  if (!first) return false;
  r = w = static_cast<size_t>(static_cast<const uint8_t*>(first) - in);
  return true;
}

// The bytes from r on, fewer than a block: one at a time. A CR at
// in[n - 1] stays.
inline size_t collapse_rest(uint8_t* out, size_t w, const uint8_t* in, size_t r, size_t n) {
  for (; r < n; ++r)
    if (!(in[r] == '\r' && r + 1 < n && in[r + 1] == '\n')) out[w++] = in[r];
  return w;
}

size_t collapse_sse2(uint8_t* out, const uint8_t* in, size_t n) {
  if (n == 0) return 0;
  size_t r, w;
  if (!skip_to_first_cr(out, in, n, r, w)) return n;
  const __m128i cr = _mm_set1_epi8('\r');
  // The bytes move down only (out + w <= in + r), and every store ends
  // before the block after the one it writes, whose bytes are loaded before
  // anything is stored over them: nothing unread is overwritten.
  while (r + 65 <= n) {
    const __m128i a = load16(in + r), b = load16(in + r + 16);
    const __m128i c = load16(in + r + 32), d = load16(in + r + 48);
    const __m128i a_cr = _mm_cmpeq_epi8(a, cr), b_cr = _mm_cmpeq_epi8(b, cr);
    const __m128i c_cr = _mm_cmpeq_epi8(c, cr), d_cr = _mm_cmpeq_epi8(d, cr);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a_cr, b_cr), _mm_or_si128(c_cr, d_cr))) == 0) {
      // 64 bytes without a CR move as they are, so that a file with only a
      // few CRs goes at nearly the speed of a copy.
      store16(out + w, a);
      store16(out + w + 16, b);
      store16(out + w + 32, c);
      store16(out + w + 48, d);
      w += 64;
    } else {
      collapse_block(out, w, in, r, a, a_cr);
      collapse_block(out, w, in, r + 16, b, b_cr);
      collapse_block(out, w, in, r + 32, c, c_cr);
      collapse_block(out, w, in, r + 48, d, d_cr);
    }
    r += 64;
  }
  return collapse_rest(out, w, in, r, n);
}

#if defined(VORNIK_TT_X86)

// tail_from_32[k] selects the bytes k to 31 of a 32-byte block (none for 32).
struct TailMasks32 {
  alignas(32) uint8_t mask[33][32];
  constexpr TailMasks32() : mask{} {
    for (int k = 0; k <= 32; ++k)
      for (int i = 0; i < 32; ++i) mask[k][i] = i >= k ? 0xFF : 0;
  }
};
constexpr TailMasks32 tail_from_32;

// As collapse_block, 32 bytes wide: v the block at in + r, u the block one
// byte later, pairs the positions of its CRs that come before an LF.
__attribute__((target("avx2,bmi"))) inline void collapse_block_avx2(uint8_t* out, size_t& w, const uint8_t* in,
                                                                    size_t r, __m256i v, __m256i u,
                                                                    uint32_t pairs) {
  if (__builtin_expect(pairs & (pairs - 1), 0)) {
    for (size_t i = r; i < r + 32; ++i)
      if (!(in[i] == '\r' && in[i + 1] == '\n')) out[w++] = in[i];
    return;
  }
  const int k = std::countr_zero(static_cast<uint64_t>(pairs) | (uint64_t{1} << 32));
  const __m256i from_u = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail_from_32.mask[k]));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + w), _mm256_blendv_epi8(v, u, from_u));
  w += 32 - (pairs != 0);
}

// The same order of loads before stores as the SSE2 form: both blocks of a
// step and their one-byte-later copies are loaded before anything is
// stored, and no store reaches past the step. Unlike there, a step without
// a pair takes no path of its own: in CR LF text that branch goes either
// way at random, and costs more than the blend it saves.
__attribute__((target("avx2,bmi"))) size_t collapse_avx2(uint8_t* out, const uint8_t* in, size_t n) {
  if (n == 0) return 0;
  size_t r, w;
  if (!skip_to_first_cr(out, in, n, r, w)) return n;
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  while (r + 65 <= n) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + r));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + r + 32));
    const __m256i ua = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + r + 1));
    const __m256i ub = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + r + 33));
    const uint32_t pa = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, cr), _mm256_cmpeq_epi8(ua, lf))));
    const uint32_t pb = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(b, cr), _mm256_cmpeq_epi8(ub, lf))));
    collapse_block_avx2(out, w, in, r, a, ua, pa);
    collapse_block_avx2(out, w, in, r + 32, b, ub, pb);
    r += 64;
  }
  return collapse_rest(out, w, in, r, n);
}

bool cpu_has_vbmi2() {
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi2");
  return yes;
}

// 64 bytes a block: the pairs' CRs are compressed out of the register, and
// the whole register is stored (what lies past the kept bytes is
// overwritten by the next block or left undefined). Each store ends at or
// below its block's end, and both blocks of a step are loaded before the
// first store. No branch on the data: whether a block holds a pair is as
// good as random in CR LF text.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) inline void collapse_block_avx512(
    uint8_t* out, size_t& w, __m512i v, __m512i u) {
  const __mmask64 pairs = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')) &
                          _mm512_cmpeq_epi8_mask(u, _mm512_set1_epi8('\n'));
  _mm512_storeu_si512(out + w, _mm512_maskz_compress_epi8(~pairs, v));
  w += 64 - static_cast<size_t>(std::popcount(static_cast<uint64_t>(pairs)));
}

__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) size_t collapse_avx512(uint8_t* out,
                                                                                      const uint8_t* in,
                                                                                      size_t n) {
  if (n == 0) return 0;
  size_t r, w;
  if (!skip_to_first_cr(out, in, n, r, w)) return n;
  while (r + 129 <= n) {
    const __m512i a = _mm512_loadu_si512(in + r);
    const __m512i ua = _mm512_loadu_si512(in + r + 1);
    const __m512i b = _mm512_loadu_si512(in + r + 64);
    const __m512i ub = _mm512_loadu_si512(in + r + 65);
    collapse_block_avx512(out, w, a, ua);
    collapse_block_avx512(out, w, b, ub);
    r += 128;
  }
  if (r + 65 <= n) {
    collapse_block_avx512(out, w, _mm512_loadu_si512(in + r), _mm512_loadu_si512(in + r + 1));
    r += 64;
  }
  return collapse_rest(out, w, in, r, n);
}

#endif  // VORNIK_TT_X86

}  // namespace

size_t collapse_crlf_pairs(uint8_t* out, const uint8_t* in, size_t n) {
#if defined(VORNIK_TT_X86)
  if (use_wide_vectors()) return cpu_has_vbmi2() ? collapse_avx512(out, in, n) : collapse_avx2(out, in, n);
#endif
  return collapse_sse2(out, in, n);
}

size_t collapse_crlf_pairs_forms(CollapseForm* forms, size_t room) {
  size_t k = 0;
  auto add = [&](CollapseForm f) {
    if (k < room) forms[k++] = f;
  };
  add(collapse_crlf_pairs);
#if defined(VORNIK_TT_X86)
  if (cpu_has_avx2()) {
    if (cpu_has_vbmi2()) add(collapse_avx512);
    add(collapse_avx2);
  }
#endif
  add(collapse_sse2);
  add(collapse_crlf_pairs_portable);
  return k;
}

size_t expand_line_feeds(const uint8_t* src, size_t n, uint8_t* out) {
  // A piece of a line or two (a match, a field, a record) costs less with
  // one byte search per line than with a pass over all its blocks.
  if (n < kWidePieceMin) return expand_line_feeds_portable(src, n, out);
  size_t r = 0, o = 0;
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  while (r + 16 <= n) {
    // With one line feed at k the block's output is 17 bytes: v before k,
    // the CR at k, v one byte higher after it, and v's last byte at 16
    // (stored even without a line feed, where the next block overwrites it).
    const __m128i v = load16(src + r);
    const __m128i at = _mm_cmpeq_epi8(v, lf);
    const unsigned feeds = static_cast<unsigned>(_mm_movemask_epi8(at));
    if (feeds & (feeds - 1)) {
      for (size_t i = r; i < r + 16; ++i) {
        if (src[i] == '\n') out[o++] = '\r';
        out[o++] = src[i];
      }
      r += 16;
      continue;
    }
    const int k = std::countr_zero(feeds | 0x10000u);
    const __m128i after = _mm_load_si128(reinterpret_cast<const __m128i*>(tail_from.mask[k + 1]));
    const __m128i kept = _mm_andnot_si128(_mm_or_si128(after, at), v);
    const __m128i moved = _mm_and_si128(_mm_slli_si128(v, 1), after);
    store16(out + o, _mm_or_si128(_mm_or_si128(kept, moved), _mm_and_si128(at, cr)));
    out[o + 16] = src[r + 15];
    o += feeds ? 17 : 16;
    r += 16;
  }
  for (; r < n; ++r) {
    if (src[r] == '\n') out[o++] = '\r';
    out[o++] = src[r];
  }
  return o;
}

#else

size_t collapse_crlf_pairs(uint8_t* out, const uint8_t* in, size_t n) {
  return collapse_crlf_pairs_portable(out, in, n);
}
size_t collapse_crlf_pairs_forms(CollapseForm* forms, size_t room) {
  size_t k = 0;
  if (k < room) forms[k++] = collapse_crlf_pairs_portable;
  return k;
}
size_t expand_line_feeds(const uint8_t* src, size_t n, uint8_t* out) {
  return expand_line_feeds_portable(src, n, out);
}

#endif

}  // namespace vornik
