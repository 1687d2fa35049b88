// The start filter (see start_filter.h). The vector loops test the two
// chosen offsets at 32 (AVX2, when the processor has it) or 16 (SSE2)
// positions per step, reading only while every byte a step reads lies
// below the data end; each position that passes is tested in full.
#include "match/start_filter.h"

#include <bit>
#include <cmath>

#include "keyword/pair_search.h"
#include "platform/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORNIK_FILTER_X86 1
#endif

namespace vornik {

namespace {

bool is_lower(unsigned b) { return b >= 'a' && b <= 'z'; }
bool is_upper(unsigned b) { return b >= 'A' && b <= 'Z'; }

// The set as up to three runs, false when it needs more.
bool to_test(const ByteSet& set, ByteTest* out) {
  bool closed = true;  // every letter with both cases or neither
  for (unsigned c = 'a'; c <= 'z'; ++c)
    if (set[c] != set[c - 32]) closed = false;
  ByteTest t;
  unsigned b = 0;
  while (b < 256) {
    if (!set[b] || (closed && is_upper(b))) {
      ++b;
      continue;
    }
    const bool letters = closed && is_lower(b);
    unsigned hi = b;
    while (hi + 1 < 256 && set[hi + 1] && !(closed && is_upper(hi + 1)) && (closed && is_lower(hi + 1)) == letters)
      ++hi;
    if (t.runs == 3) return false;
    t.mask[t.runs] = letters ? 0x20 : 0;
    t.lo[t.runs] = static_cast<uint8_t>(b);
    t.span[t.runs] = static_cast<uint8_t>(hi - b);
    ++t.runs;
    b = hi + 1;
  }
  if (t.runs == 0) return false;
  *out = t;
  return true;
}

double share(const ByteSet& set) {
  double s = 0;
  for (unsigned b = 0; b < 256; ++b)
    if (set[b]) s += byte_share(static_cast<uint8_t>(b));
  return s;
}

#ifdef VORNIK_FILTER_X86
bool wide_allowed = true;

bool have_avx2() { return cpu_has_avx2() && wide_allowed; }

struct Wide {
  __m256i mask[3], lo[3], span[3];
  int runs;
};

__attribute__((target("avx2"))) inline __m256i pass_wide(const Wide& w, const uint8_t* at) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  __m256i any = _mm256_setzero_si256();
  for (int r = 0; r < w.runs; ++r) {
    const __m256i x = _mm256_sub_epi8(_mm256_or_si256(v, w.mask[r]), w.lo[r]);
    any = _mm256_or_si256(any, _mm256_cmpeq_epi8(_mm256_min_epu8(x, w.span[r]), x));
  }
  return any;
}

// Returns the first position not yet decided, or a candidate with *found.
__attribute__((target("avx2"))) size_t scan_avx2(const StartFilter& f, const ByteTest* tests, const size_t* offsets,
                                                 int tested, const uint8_t* buf, size_t q, size_t end,
                                                 size_t data_end, bool* found) {
  Wide w[2];
  for (int i = 0; i < tested; ++i) {
    w[i].runs = tests[i].runs;
    for (int r = 0; r < 3; ++r) {
      w[i].mask[r] = _mm256_set1_epi8(static_cast<char>(tests[i].mask[r]));
      w[i].lo[r] = _mm256_set1_epi8(static_cast<char>(tests[i].lo[r]));
      w[i].span[r] = _mm256_set1_epi8(static_cast<char>(tests[i].span[r]));
    }
  }
  const size_t depth = f.depth();
  while (q + 32 <= end && q + 31 + depth <= data_end) {
    __m256i all = pass_wide(w[0], buf + q + offsets[0]);
    if (tested > 1) all = _mm256_and_si256(all, pass_wide(w[1], buf + q + offsets[1]));
    uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(all));
    while (bits) {
      const size_t c = q + static_cast<size_t>(std::countr_zero(bits));
      if (f.passes(buf + c)) {
        *found = true;
        return c;
      }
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
    const __m128i x = _mm_sub_epi8(_mm_or_si128(v, w.mask[r]), w.lo[r]);
    any = _mm_or_si128(any, _mm_cmpeq_epi8(_mm_min_epu8(x, w.span[r]), x));
  }
  return any;
}

size_t scan_sse2(const StartFilter& f, const ByteTest* tests, const size_t* offsets, int tested, const uint8_t* buf,
                 size_t q, size_t end, size_t data_end, bool* found) {
  Narrow w[2];
  for (int i = 0; i < tested; ++i) {
    w[i].runs = tests[i].runs;
    for (int r = 0; r < 3; ++r) {
      w[i].mask[r] = _mm_set1_epi8(static_cast<char>(tests[i].mask[r]));
      w[i].lo[r] = _mm_set1_epi8(static_cast<char>(tests[i].lo[r]));
      w[i].span[r] = _mm_set1_epi8(static_cast<char>(tests[i].span[r]));
    }
  }
  const size_t depth = f.depth();
  while (q + 16 <= end && q + 15 + depth <= data_end) {
    __m128i all = pass_narrow(w[0], buf + q + offsets[0]);
    if (tested > 1) all = _mm_and_si128(all, pass_narrow(w[1], buf + q + offsets[1]));
    uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(all));
    while (bits) {
      const size_t c = q + static_cast<size_t>(std::countr_zero(bits));
      if (f.passes(buf + c)) {
        *found = true;
        return c;
      }
      bits &= bits - 1;
    }
    q += 16;
  }
  return q;
}
#endif

}  // namespace

double byte_share(uint8_t b) {
  const int rank = byte_commonness(b);
  if (rank == 0) return 0.0003;
  return 0.16 * std::pow(0.87, 255 - rank);
}

void allow_wide_start_filter(bool allowed) {
#ifdef VORNIK_FILTER_X86
  wide_allowed = allowed;
#else
  (void)allowed;
#endif
}

void StartFilter::build(const std::vector<ByteSet>& sets) {
  sets_ = sets;
  usable_ = false;
  tested_ = 0;
  if (sets_.size() < 2) return;
  ByteTest tests[2];
  double best[2] = {2.0, 2.0};
  for (size_t d = 0; d < sets_.size(); ++d) {
    ByteTest t;
    if (!to_test(sets_[d], &t)) continue;
    const double s = share(sets_[d]);
    if (s < best[0]) {
      best[1] = best[0];
      tests[1] = tests[0];
      offset_[1] = offset_[0];
      best[0] = s;
      tests[0] = t;
      offset_[0] = d;
    } else if (s < best[1]) {
      best[1] = s;
      tests[1] = t;
      offset_[1] = d;
    }
  }
  tested_ = best[1] <= 1.0 ? 2 : best[0] <= 1.0 ? 1 : 0;
  if (tested_ == 0) return;
  test_[0] = tests[0];
  test_[1] = tests[1];
  // Positions the filter lets through, against those whose first byte can
  // begin an attempt: the filter pays where it lets through far fewer and
  // the first byte alone would stop the scan often.
  const double first = share(sets_[0]);
  through_ = tested_ == 2 ? best[0] * best[1] : best[0];
  usable_ = first > 0.002 && through_ < 0.3 * first;
}

size_t StartFilter::find(const uint8_t* buf, size_t p, size_t end, size_t data_end) const {
  size_t q = p;
#ifdef VORNIK_FILTER_X86
  bool found = false;
  q = have_avx2() ? scan_avx2(*this, test_, offset_, tested_, buf, q, end, data_end, &found)
                  : scan_sse2(*this, test_, offset_, tested_, buf, q, end, data_end, &found);
  if (found) return q;
#endif
  const size_t depth = sets_.size();
  for (; q < end; ++q) {
    if (q + depth > data_end || passes(buf + q)) return q;
  }
  return end;
}

}  // namespace vornik
