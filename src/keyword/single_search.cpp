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

#include "common/ascii_case.h"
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
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The keyword's finder for the request's case mode, made at its first use.
const PairFinder& finder_of(SingleKeyword* keyword, bool ignore_case) {
  const int i = ignore_case ? 1 : 0;
  if (!keyword->finder_made[i]) {
    keyword->finder[i].reset(reinterpret_cast<const uint8_t*>(keyword->text.data()), keyword->length, ignore_case);
    keyword->finder_made[i] = true;
  }
  return keyword->finder[i];
}

// The first h in [from, limit) where the keyword occurs; every byte read
// lies below limit + m - 1. `limit` when there is none.
size_t find_occurrence(const uint8_t* buf, size_t from, size_t limit, const PairFinder& finder) {
  if (from >= limit) return limit;
  const uint8_t* hit = finder.find(buf + from, limit + finder.length() - 1 - from);
  return hit ? static_cast<size_t>(hit - buf) : limit;
}

// Buffer operation for either keyword length: the leftmost occurrence at or
// after the scan position, across records and reads. The buffered data is
// searched as a whole; only the records up to a match (or, without one, up
// to the last bytes that may still begin one) are then delimited.
MatchRecord* search_single_buffer(RecordBuffer* rb, SearchRequest* request, MatchRecord* match,
                                  KeywordSet* set) {
  const SingleKeyword* keyword = set->single;
  const size_t m = keyword->length;
  const bool ignore_case = request->ignore_case != 0;
  const PairFinder& finder = finder_of(set->single, ignore_case);
  size_t p = rb->scan_pos;
  size_t h;
  for (;;) {
    const size_t limit = rb->data_end >= m ? rb->data_end - m + 1 : 0;
    h = find_occurrence(rb->buf, p, limit, finder);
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
  const uint32_t mode = request->scan_mode;
  const bool ignore_case = request->ignore_case != 0;

  if (m == 0) {
    if (mode != kScanString) run_to_end(rb);
    return nullptr;
  }

  if (mode == kScanBuffer) return search_single_buffer(rb, request, match, set);
  const PairFinder& finder = finder_of(set->single, ignore_case);
  size_t p = rb->scan_pos;
  size_t h;
  for (;;) {
    const size_t region_end = rb->rec_end_with_term();
    const size_t limit = region_end >= m ? region_end - m + 1 : 0;
    h = find_occurrence(rb->buf, p, limit, finder);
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
        const uint32_t lower = skip[ascii_lower(b)], upper = skip[ascii_upper(b)];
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
