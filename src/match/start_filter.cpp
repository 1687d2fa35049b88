// The start filter (see start_filter.h): the choice of the offsets to test
// and their sets as runs of bytes; the platform's scan tests them.
#include "match/start_filter.h"

#include "common/ascii_case.h"
#include "platform/literal_set.h"

namespace vornik {

namespace {

// The set as up to three runs, false when it needs more.
bool to_test(const ByteSet& set, ByteTest* out) {
  bool closed = true;  // every letter with both cases or neither
  for (unsigned c = 'a'; c <= 'z'; ++c)
    if (set[c] != set[c - 32]) closed = false;
  ByteTest t;
  unsigned b = 0;
  while (b < 256) {
    if (!set[b] || (closed && is_ascii_upper(b))) {
      ++b;
      continue;
    }
    const bool letters = closed && is_ascii_lower(b);
    unsigned hi = b;
    while (hi + 1 < 256 && set[hi + 1] && !(closed && is_ascii_upper(hi + 1)) && (closed && is_ascii_lower(hi + 1)) == letters)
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

}  // namespace

double byte_share(uint8_t b) { return text_byte_share(b); }

void StartFilter::build(const std::vector<ByteSet>& sets) {
  sets_ = sets;
  usable_ = false;
  lanes_ = StartLanes{};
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
      lanes_.offset[1] = lanes_.offset[0];
      best[0] = s;
      tests[0] = t;
      lanes_.offset[0] = d;
    } else if (s < best[1]) {
      best[1] = s;
      tests[1] = t;
      lanes_.offset[1] = d;
    }
  }
  lanes_.tested = best[1] <= 1.0 ? 2 : best[0] <= 1.0 ? 1 : 0;
  if (lanes_.tested == 0) return;
  lanes_.test[0] = tests[0];
  lanes_.test[1] = tests[1];
  // Positions the filter lets through, against those whose first byte can
  // begin an attempt: the filter pays where it lets through far fewer and
  // the first byte alone would stop the scan often.
  const double first = share(sets_[0]);
  through_ = lanes_.tested == 2 ? best[0] * best[1] : best[0];
  usable_ = first > 0.002 && through_ < 0.3 * first;
}

}  // namespace vornik
