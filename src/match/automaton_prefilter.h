// The prefilters of the automaton scanner: what lets it pass positions and
// records at which no match can begin without trying them. Three kinds,
// all read off the static facts of the set (automaton_facts.h):
// - the start bytes: the bytes the start state can take, skipped to;
// - the start filter: the byte sets of the first offsets, tested many
//   positions at a time (start_filter.h);
// - the required text: a byte string every match holds (of several, the
//   one that stops least often in the first data searched), or a set of
//   strings of which every match holds one; records without it are passed,
//   and attempts that cannot reach its next copy are not begun. A text that
//   only ends a match's record is searched with the line feed after it, and
//   a record that holds the text but lacks one of the other texts every
//   match holds is passed too.
// The start bytes serve every search. Of the other two, each costing a
// pass over the data, one at most is used: the one that stops the scan
// less often, chosen once per expression set and case mode at the first
// search that reads records (a string search uses neither), and kept with
// the set. Each kind only passes positions at which every attempt fails,
// so the scan finds the same matches with or without them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "keyword/pair_search.h"
#include "match/start_filter.h"
#include "platform/literal_set.h"

namespace vornik {

struct ExpressionSet;

namespace scan {

// The bytes that can begin an attempt in the start state.
struct StartBytes {
  bool built = false;
  bool usable = false;
  bool anchorless = true;  // no anchor transition: record boundaries do not matter
  int count = 0;
  uint8_t single = 0;
  uint8_t few[3] = {};  // the bytes, when there are at most three
  bool range = false;   // more than three, all of lo..hi (1 <= lo <= hi < 128)
  uint8_t lo = 0, hi = 0;
  uint8_t member[256] = {};
};

// The search for the required text: one string, or a set of strings of
// which every match holds one. `find` gives the first copy of the string
// inside the span; with a set, the first copy of any of them, or an
// earlier place where the span's end cuts off what may be a copy (no copy
// begins before the result, whatever data follows the span).
class RequiredFinder {
 public:
  void reset(const uint8_t* text, size_t length, bool fold) {
    set_ = LiteralSet{};
    text_.reset(text, length, fold);
  }
  bool reset(const std::vector<std::string>& texts, bool fold) { return set_.build(texts, fold); }
  const uint8_t* find(const uint8_t* from, size_t n) const {
    return set_.empty() ? text_.find(from, n) : set_.find_possible(from, n);
  }
  bool is_set() const { return !set_.empty(); }
  const LiteralSet& set() const { return set_; }

 private:
  PairFinder text_;
  LiteralSet set_;
};

// The prefilters of one expression set in one case mode.
struct Prefilter {
  Prefilter() = default;
  Prefilter(const Prefilter&) = delete;  // the choice points into the object itself
  Prefilter& operator=(const Prefilter&) = delete;

  StartBytes start;  // see start_bytes
  bool chosen = false;  // see choose_prefilter
  // The text every match holds, empty when there is none worth a search;
  // when the finder searches a set of texts, the shortest of them (a copy
  // of any takes at least its length).
  std::string required;
  RequiredFinder required_finder;
  int64_t required_lead = -1;  // most bytes an attempt takes before it, -1: no bound
  bool lead_bytes[256] = {};   // the bytes it can take before it
  // When the copy a match holds ends where its record does: the text with
  // the line feed after it, searched in place of the text in records that
  // end with a line feed alone (empty otherwise).
  std::string required_at_end;
  RequiredFinder end_finder;
  // Other texts that every match holds, tested in a record that holds the
  // required text before any attempt is begun in it.
  std::vector<PairFinder> also_required;
  // Whether a failed attempt ends its record's search, for the expression
  // filter given (see automaton_record_failure.h).
  bool failure_known = false;
  int32_t failure_filter = 0;
  bool failure_ends_record = false;
  StartFilter filter;
  // The chosen pass: the filter, the text, or neither (never both).
  const StartFilter* use_filter = nullptr;
  const std::string* use_required = nullptr;
};

// The bytes that can begin an attempt in the start state, made at the
// first call; nullptr when skipping to them does not pay.
const StartBytes* make_start_bytes(Prefilter* pre, ExpressionSet* s, bool fold);
inline const StartBytes* start_bytes(Prefilter* pre, ExpressionSet* s, bool fold) {
  if (pre->start.built) return pre->start.usable ? &pre->start : nullptr;
  return make_start_bytes(pre, s, fold);
}

// Makes the choice between the start filter and the required text at the
// first call (building what it needs); later calls only return it. Where
// both are there, `sample` (the data the first search begins on, may be
// empty) decides by how often each stops in it; without enough of it, the
// usual byte frequencies of text do.
const Prefilter& make_prefilter_choice(Prefilter* pre, ExpressionSet* s, bool fold, const uint8_t* sample,
                                       size_t sample_length);
inline const Prefilter& choose_prefilter(Prefilter* pre, ExpressionSet* s, bool fold, const uint8_t* sample = nullptr,
                                         size_t sample_length = 0) {
  return pre->chosen ? *pre : make_prefilter_choice(pre, s, fold, sample, sample_length);
}

// The first position in [p, end) whose byte can begin an attempt.
inline size_t find_start_byte(const uint8_t* buf, size_t p, size_t end, const StartBytes* skip) {
  if (skip->count == 1) {
    const void* hit = std::memchr(buf + p, skip->single, end - p);
    return hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - buf) : end;
  }
  if (skip->count <= 3) {
    // Eight bytes at a time: a word without any of the bytes is passed over.
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    uint64_t pattern[3];
    for (int i = 0; i < 3; ++i) pattern[i] = ones * skip->few[i < skip->count ? i : 0];
    while (p + 8 <= end) {
      uint64_t w;
      std::memcpy(&w, buf + p, 8);
      uint64_t hit = 0;
      for (int i = 0; i < 3; ++i) {
        uint64_t x = w ^ pattern[i];
        hit |= (x - ones) & ~x & highs;
      }
      if (hit) break;
      p += 8;
    }
  }
  if (skip->range) {
    // Eight bytes at a time: a word with no byte in lo..hi is passed over.
    // Per byte, with every lane free of carries: the high bit is set just
    // when lo <= byte <= hi.
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull, lows = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t below = ones * (127u + skip->hi + 1u), above = ones * (127u - (skip->lo - 1u));
    while (p + 8 <= end) {
      uint64_t w;
      std::memcpy(&w, buf + p, 8);
      const uint64_t low7 = w & lows;
      if ((below - low7) & ~w & (low7 + above) & highs) break;
      p += 8;
    }
  }
  while (p < end && !skip->member[buf[p]]) ++p;
  return p;
}

}  // namespace scan

// For the tests: the first copy of a nonempty text in [from, from + n),
// searched as the scanner searches the required text.
const uint8_t* find_required_text(const uint8_t* from, size_t n, const std::string& text);

// For the tests: whether the scanner searches a set of texts (rather than
// one text, or none) for the set in the case mode; and whether prefilter
// choices made from now on use such sets where they pay (1, the default),
// never (0), or wherever one is found, in place of every other pass (2;
// 3: only the set of the last bytes of the matches).
bool required_set_chosen(ExpressionSet* set, bool ignore_case);
void use_required_sets(int use);

// For the tests: whether the scanner has a start filter for the set that
// pays compared with skipping to the bytes that begin an attempt.
bool start_filter_usable(const ExpressionSet* set, bool ignore_case);

}  // namespace vornik
