// The single-keyword searches: engine type 3 (a keyword of 1 to 3 bytes,
// first-byte scan) and engine type 4 (a longer keyword, skip search); see
// keyword_engine.h.
//
// Both report the leftmost occurrence at or after the scan position within
// the scan mode's reach. In buffer operation an occurrence may run across
// records and past the data buffered so far: the search asks the record
// buffer for the missing bytes instead of comparing against the zeros after
// the data, so where a read ended never hides a match. After a match the
// current record is the one holding the match's last byte, and the scan
// position is the match start. While the search moves on through records it
// keeps the record buffer's scan position at the point reached, so that a
// refill can discard everything behind it.
#include <algorithm>
#include <bit>
#include <cstring>

#include "input/record_buffer.h"
#include "keyword/keyword_engine.h"
#include "keyword/keyword_internal.h"
#include "keyword/keyword_set.h"

namespace vornik {

namespace {

// Makes the record that holds `position` current, moving forward only.
// Returns false when the input ends first.
bool advance_to(RecordBuffer* rb, size_t* position) {
  rb->scan_pos = *position;
  const bool advanced = advance_to_scan_pos(rb);
  *position = rb->scan_pos;
  return advanced;
}

// Moves the current record on until it holds the last byte of the match
// [start, start + length); the scan position is the match start.
void advance_to_match_end(RecordBuffer* rb, size_t start, size_t length) {
  rb->scan_pos = start;
  while (rb->scan_pos + length > rb->rec_end_with_term())
    if (!next_record(rb)) break;
}

// Runs the record buffer to the end of its input for a search that can find
// nothing, so that every record still passes through it (write-through).
void run_to_end(RecordBuffer* rb) {
  do rb->scan_pos = rb->data_end;
  while (advance_to_scan_pos(rb));
  rb->scan_pos = rb->data_end;
}

inline bool equal_bytes(const uint8_t* a, const uint8_t* b, size_t n, bool ignore_case) {
  if (!ignore_case) {
    if (n >= 8) return std::memcmp(a, b, n) == 0;
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  for (size_t i = 0; i < n; ++i)
    if (fold_lower(a[i]) != fold_lower(b[i])) return false;
  return true;
}

// How common a byte is in text, higher for more common: the order of the
// usual letter frequencies, then capitals, digits and punctuation; control
// bytes and bytes above 127 count as rarest. Only the speed of a search
// depends on it.
uint8_t byte_commonness(uint8_t c) {
  static const char kOrder[] =
      " etaoinsrhldcumfpgwybv,.\nk\tTSAIx(){};=_-\"'jCMBPHWDRELNOFGq0123456789z/*:#&<>"
      "UYKVJ[]!?+|XQZ%@$^~`\\\r";
  static const struct Table {
    uint8_t rank[256] = {};
    Table() {
      const size_t n = sizeof kOrder - 1;
      for (size_t i = 0; i < n; ++i)
        rank[static_cast<uint8_t>(kOrder[i])] = static_cast<uint8_t>(255 - i);
    }
  } table;
  return table.rank[c];
}

// The byte the search looks for first: the keyword's rarest, with both of
// its cases when case is ignored.
struct Needle {
  size_t offset = 0;  // position of the byte in the keyword
  uint8_t byte = 0, other = 0;  // the byte; its other case (or itself)
};

Needle choose_needle(const uint8_t* k, size_t m, bool ignore_case) {
  // The search runs once per match: the last choice is kept. It is used
  // only while it still names a byte of this keyword (and its cases), so a
  // keyword made at the address of a released one is never searched wrongly.
  static const uint8_t* last_keyword = nullptr;
  static size_t last_length = 0;
  static bool last_ignore_case = false;
  static Needle last;
  if (k == last_keyword && m == last_length && ignore_case == last_ignore_case &&
      last.offset < m &&
      (ignore_case ? fold_lower(k[last.offset]) == last.byte : k[last.offset] == last.byte))
    return last;
  Needle best;
  int best_rank = 1000;
  for (size_t j = 0; j < m; ++j) {
    const uint8_t lower = ignore_case ? fold_lower(k[j]) : k[j];
    const uint8_t upper = ignore_case ? fold_upper(lower) : lower;
    // Two cases cost two byte scans: count the pair as more common.
    int rank = std::max(byte_commonness(lower), byte_commonness(upper));
    if (lower != upper) rank += 16;
    if (rank < best_rank) {
      best_rank = rank;
      best.offset = j;
      best.byte = lower;
      best.other = upper;
    }
  }
  last_keyword = k;
  last_length = m;
  last_ignore_case = ignore_case;
  last = best;
  return best;
}

// Eight bytes at a time, as one word (least significant byte first).
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64_t kHigh = 0x8080808080808080ull;

inline uint64_t load_word(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// 0x80 in every byte of x that is zero, 0 in the others (exact: no carry
// crosses a byte).
inline uint64_t zero_bytes(uint64_t x) { return ~(((x & kLow7) + kLow7) | x) & kHigh; }

// The ASCII lower-case mapping of every byte of x.
inline uint64_t fold_word(uint64_t x) {
  const uint64_t low = x & kLow7;
  const uint64_t at_least_a = low + (0x80 - 'A') * kOnes;
  const uint64_t above_z = low + (0x80 - 'Z' - 1) * kOnes;
  const uint64_t upper = at_least_a & ~above_z & ~x & kHigh;
  return x | (upper >> 2);
}

// Keywords of two or three bytes: their bytes are common, so a scan for one
// of them stops too often. Every alignment is tested at once, eight per
// word; the test is exact, as the byte comparison is.
template <size_t m, bool ignore_case>
size_t find_short_words(const uint8_t* buf, size_t from, size_t limit, const uint8_t* k) {
  uint64_t want[m];
  for (size_t i = 0; i < m; ++i) want[i] = (ignore_case ? fold_lower(k[i]) : k[i]) * kOnes;
  size_t h = from;
  // A word at h reads up to h + 7 + m - 1, below limit + m - 1. Two
  // words a step while there is room, so that fewer branches are taken.
  while (h + 16 <= limit) {
    uint64_t first = kHigh, second = kHigh;
    for (size_t i = 0; i < m; ++i) {
      uint64_t a = load_word(buf + h + i), b = load_word(buf + h + 8 + i);
      if (ignore_case) {
        a = fold_word(a);
        b = fold_word(b);
      }
      first &= zero_bytes(a ^ want[i]);
      second &= zero_bytes(b ^ want[i]);
    }
    if (first) return h + static_cast<size_t>(std::countr_zero(first)) / 8;
    if (second) return h + 8 + static_cast<size_t>(std::countr_zero(second)) / 8;
    h += 16;
  }
  while (h + 8 <= limit) {
    uint64_t hits = kHigh;
    for (size_t i = 0; i < m; ++i) {
      const uint64_t w = ignore_case ? fold_word(load_word(buf + h + i)) : load_word(buf + h + i);
      hits &= zero_bytes(w ^ want[i]);
    }
    if (hits) return h + static_cast<size_t>(std::countr_zero(hits)) / 8;
    h += 8;
  }
  for (; h < limit; ++h)
    if (equal_bytes(buf + h, k, m, ignore_case)) return h;
  return limit;
}

// Whether the search for a keyword of m bytes starts from its needle
// (else every alignment is tested a word at a time).
constexpr bool uses_needle(size_t m) {
  return std::endian::native != std::endian::little || (m != 2 && m != 3);
}

// The first h in [from, limit) where the keyword k occurs; every byte read
// lies below limit + m - 1. `limit` when there is none. Candidates come
// from a byte scan for the needle; each is compared in full.
size_t find_occurrence(const uint8_t* buf, size_t from, size_t limit, const uint8_t* k, size_t m,
                       const Needle& needle, bool ignore_case) {
  if (from >= limit) return limit;
  if (!uses_needle(m))
    return m == 2 ? (ignore_case ? find_short_words<2, true>(buf, from, limit, k)
                                 : find_short_words<2, false>(buf, from, limit, k))
                  : (ignore_case ? find_short_words<3, true>(buf, from, limit, k)
                                 : find_short_words<3, false>(buf, from, limit, k));
  const size_t j = needle.offset;
  const uint8_t* const end = buf + limit + j;  // needle bytes lie below this
  const uint8_t* at = buf + from + j;
  if (needle.byte == needle.other) {
    for (;;) {
      const void* hit = std::memchr(at, needle.byte, static_cast<size_t>(end - at));
      if (!hit) return limit;
      const uint8_t* h = static_cast<const uint8_t*>(hit) - j;
      // The last byte first: most candidates fail there without a call.
      if ((ignore_case ? fold_lower(h[m - 1]) == fold_lower(k[m - 1]) : h[m - 1] == k[m - 1]) &&
          equal_bytes(h, k, m, ignore_case))
        return static_cast<size_t>(h - buf);
      at = static_cast<const uint8_t*>(hit) + 1;
    }
  }
  // Both cases: the next hit of each is kept, the nearer is tried first.
  auto next = [end](const uint8_t* from_here, uint8_t byte) {
    const void* hit = std::memchr(from_here, byte, static_cast<size_t>(end - from_here));
    return hit ? static_cast<const uint8_t*>(hit) : end;
  };
  const uint8_t* a = next(at, needle.byte);
  const uint8_t* b = next(at, needle.other);
  for (;;) {
    const uint8_t* hit = a < b ? a : b;
    if (hit >= end) return limit;
    if (equal_bytes(hit - j, k, m, true)) return static_cast<size_t>(hit - j - buf);
    if (hit == a) a = next(a + 1, needle.byte);
    else b = next(b + 1, needle.other);
  }
}

// Buffer operation for either keyword length: the leftmost occurrence at or
// after the scan position, across records and reads. The buffered data is
// searched as a whole; only the records up to a match (or, without one, up
// to the last bytes that may still begin one) are then delimited.
MatchRecord* search_single_buffer(RecordBuffer* rb, SearchRequest* request, MatchRecord* match,
                                  KeywordSet* set) {
  const SingleKeyword* keyword = set->single;
  const size_t m = keyword->length;
  const uint8_t* k = reinterpret_cast<const uint8_t*>(keyword->text.data());
  const bool ignore_case = request->ignore_case != 0;
  const Needle needle = uses_needle(m) ? choose_needle(k, m, ignore_case) : Needle{};
  size_t p = rb->scan_pos;
  size_t h;
  for (;;) {
    const size_t limit = rb->data_end >= m ? rb->data_end - m + 1 : 0;
    h = find_occurrence(rb->buf, p, limit, k, m, needle, ignore_case);
    if (h < limit) break;
    // An occurrence may still begin in the last m - 1 bytes, with its rest
    // not yet read.
    if (p < limit) p = limit;
    if (!advance_to(rb, &p)) return nullptr;
    if (rb->data_end - p >= m) continue;
    if (ensure_data(rb, m)) {
      p = rb->scan_pos;
      continue;
    }
    run_to_end(rb);
    return nullptr;
  }
  if (!advance_to(rb, &h)) return nullptr;
  rb->pinned[kPinMatchRecord] = rb->rec_start;
  const uint32_t record_number = rb->record_number;
  advance_to_match_end(rb, h, m);
  return report_keyword_match(set, request, match, rb->pinned[kPinMatchRecord], rb->scan_pos, m,
                              record_number, keyword->expression_number, 1);
}

}  // namespace

MatchRecord* search_short_keyword(RecordBuffer* rb, SearchRequest* request, MatchRecord* match) {
  KeywordSet* set = request->pattern_set->keyword_set;
  clear_all_pins(rb);
  prepare_tag_request(set, request);
  if (!set || !set->single || rb->at_eof) return nullptr;
  const SingleKeyword* keyword = set->single;
  const size_t m = keyword->length;
  const uint8_t* k = reinterpret_cast<const uint8_t*>(keyword->text.data());
  const uint32_t mode = request->scan_mode;
  const bool ignore_case = request->ignore_case != 0;

  if (m == 0) {
    if (mode != kScanString) run_to_end(rb);
    return nullptr;
  }

  if (mode == kScanBuffer) return search_single_buffer(rb, request, match, set);
  const Needle needle = uses_needle(m) ? choose_needle(k, m, ignore_case) : Needle{};
  size_t p = rb->scan_pos;
  size_t h;
  for (;;) {
    const size_t region_end = rb->rec_end_with_term();
    const size_t limit = region_end >= m ? region_end - m + 1 : 0;
    h = find_occurrence(rb->buf, p, limit, k, m, needle, ignore_case);
    if (h < limit) break;
    if (mode == kScanString) return nullptr;
    if (p < region_end) p = region_end;
    if (!advance_to(rb, &p)) return nullptr;
  }

  if (mode != kScanString) {
    if (!advance_to(rb, &h)) return nullptr;
  } else {
    rb->scan_pos = h;
  }
  rb->pinned[kPinMatchRecord] = rb->rec_start;
  const uint32_t record_number = rb->record_number;
  if (mode != kScanString) advance_to_match_end(rb, h, m);
  return report_keyword_match(set, request, match, rb->pinned[kPinMatchRecord], rb->scan_pos, m,
                              record_number, keyword->expression_number, 1);
}

MatchRecord* search_long_keyword(RecordBuffer* rb, SearchRequest* request, MatchRecord* match) {
  KeywordSet* set = request->pattern_set->keyword_set;
  clear_all_pins(rb);
  prepare_tag_request(set, request);
  if (!set || !set->single || rb->at_eof) return nullptr;
  const SingleKeyword* keyword = set->single;
  const size_t m = keyword->length;
  if (m == 0 || keyword->skip_table.size() != 256) return nullptr;
  const uint8_t* k = reinterpret_cast<const uint8_t*>(keyword->text.data());
  const uint32_t mode = request->scan_mode;
  if (mode == kScanBuffer) return search_single_buffer(rb, request, match, set);
  const uint32_t* skip = keyword->skip_table.data();
  const bool ignore_case = request->ignore_case != 0;
  bool input_done = mode != kScanBuffer || rb->input_eof;

  size_t p = rb->scan_pos;
  for (;;) {
    const size_t region_start = p;
    size_t end = rb->rec_end_with_term();
    size_t data_end = rb->data_end;
    const uint8_t* buf = rb->buf;
    while (mode == kScanBuffer ? p < end : p + m <= end) {
      if (!input_done && p + m >= data_end) {
        // The window, or the byte after it that sets the shift, lies past
        // the buffered data: read on before deciding.
        rb->scan_pos = p;
        if (!ensure_data(rb, m + 1)) input_done = true;
        p = rb->scan_pos;
        end = rb->rec_end_with_term();
        data_end = rb->data_end;
        buf = rb->buf;
        continue;
      }
      // Bytes at or past the data end count as NUL, which no keyword holds.
      if (p + m <= data_end && equal_bytes(buf + p, k, m, ignore_case)) goto found;
      const uint8_t b = p + m < data_end ? buf[p + m] : 0;
      if (ignore_case) {
        const uint32_t lower = skip[fold_lower(b)], upper = skip[fold_upper(b)];
        p += lower < upper ? lower : upper;
      } else {
        p += skip[b];
      }
    }
    if (mode == kScanString) return nullptr;
    if (mode == kScanRecord) p = region_start > end ? region_start : end;
    if (p > rb->data_end) p = rb->data_end;
    if (!advance_to(rb, &p)) return nullptr;
  }

found:
  rb->scan_pos = p;
  rb->pinned[kPinMatchRecord] = rb->rec_start;
  const uint32_t record_number = rb->record_number;
  if (mode != kScanString) advance_to_match_end(rb, p, m);
  return report_keyword_match(set, request, match, rb->pinned[kPinMatchRecord], rb->scan_pos, m,
                              record_number, keyword->expression_number, 1);
}

}  // namespace vornik
