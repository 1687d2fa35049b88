// The prefilters of the automaton scanner and the choice between them (see
// automaton_prefilter.h).
#include "match/automaton_prefilter.h"

#include <vector>

#include "common/ascii_case.h"
#include "match/automaton_bytes.h"
#include "match/automaton_facts.h"
#include "regex/expression_set.h"

namespace vornik {

namespace scan {

namespace {

// The required text, searched for only when it pays.
const std::string* required_text(Prefilter* pre, const ExpressionSet* s, bool fold) {
  find_required(s, fold, &pre->required, &pre->required_lead, pre->lead_bytes);
  // One of the most frequent bytes alone is in nearly every record and
  // every few bytes: searching for it costs more than it saves.
  const std::string& text = pre->required;
  if (text.size() == 1 && byte_commonness(static_cast<uint8_t>(text[0])) > 245) pre->required.clear();
  pre->required_finder.reset(reinterpret_cast<const uint8_t*>(text.data()), text.size(), fold);
  return pre->required.empty() ? nullptr : &pre->required;
}

// The start filter, used only when it pays.
const StartFilter* start_filter(Prefilter* pre, const ExpressionSet* s, bool fold) {
  std::vector<ByteSet> sets;
  find_start_sets(s, fold, &sets);
  pre->filter.build(sets);
  return pre->filter.usable() ? &pre->filter : nullptr;
}

}  // namespace

const StartBytes* make_start_bytes(Prefilter* pre, ExpressionSet* s, bool fold) {
  StartBytes& sb = pre->start;
  if (sb.built) return sb.usable ? &sb : nullptr;
  sb.built = true;
  State* start = s->start_state();
  for (const Transition& t : start->transitions) {
    switch (t.kind) {
      case kNodeStartAnchor:
      case kNodeEndAnchor:
        sb.anchorless = false;
        break;  // never decide inside a record's body after its first byte
      case kNodeLiteral:
        for (unsigned b = 0; b < 256; ++b)
          if (b == t.literal || (fold && ascii_lower(static_cast<uint8_t>(b)) == ascii_lower(t.literal))) sb.member[b] = 1;
        break;
      case kNodeAny:
        for (unsigned b = 0; b < 256; ++b)
          if (b != '\n') sb.member[b] = 1;
        break;
      case kNodeClass:
      case kNodeNegatedClass:
      case kNodeMatchedClass: {
        const std::string* text = fold ? folded_class_text(s, t) : t.class_text;
        bool negated = t.kind == kNodeNegatedClass;
        for (unsigned b = 1; b < 256; ++b) {
          uint8_t lb = fold ? ascii_lower(static_cast<uint8_t>(b)) : static_cast<uint8_t>(b);
          if (contains(text, lb) != negated) sb.member[b] = 1;
        }
        break;
      }
      default:
        return nullptr;
    }
  }
  for (unsigned b = 0; b < 256; ++b)
    if (sb.member[b]) {
      if (sb.count < 3) sb.few[sb.count] = static_cast<uint8_t>(b);
      ++sb.count;
      sb.single = static_cast<uint8_t>(b);
    }
  if (sb.count > 3) {
    unsigned lo = 0;
    while (!sb.member[lo]) ++lo;
    unsigned hi = lo;
    while (hi + 1 < 256 && sb.member[hi + 1]) ++hi;
    if (lo >= 1 && hi < 128 && hi - lo + 1 == static_cast<unsigned>(sb.count)) {
      sb.range = true;
      sb.lo = static_cast<uint8_t>(lo);
      sb.hi = static_cast<uint8_t>(hi);
    }
  }
  // Skipping pays only when some bytes cannot begin an attempt.
  sb.usable = sb.count < 200;
  return sb.usable ? &sb : nullptr;
}

const Prefilter& make_prefilter_choice(Prefilter* pre, ExpressionSet* s, bool fold) {
  if (pre->chosen) return *pre;
  pre->chosen = true;
  const StartBytes* skip = s->anchored ? nullptr : start_bytes(pre, s, fold);
  const StartFilter* filter = skip ? start_filter(pre, s, fold) : nullptr;
  const std::string* required = required_text(pre, s, fold);
  // One of the two passes over the data: the text every match holds, or
  // the filter of the first bytes, whichever stops the scan less often.
  if (required && filter) {
    double rarest[2] = {1.0, 1.0};
    for (char c : *required) {
      const uint8_t b = static_cast<uint8_t>(c);
      const bool both = fold && is_ascii_lower(b);
      const double share = byte_share(b) + (both ? byte_share(ascii_upper(b)) : 0.0);
      if (share < rarest[0]) {
        rarest[1] = rarest[0];
        rarest[0] = share;
      } else if (share < rarest[1]) {
        rarest[1] = share;
      }
    }
    const double text_through = required->size() > 1 ? rarest[0] * rarest[1] : rarest[0];
    if (filter->through() * 4 < text_through) required = nullptr;
    else filter = nullptr;
  }
  pre->use_filter = filter;
  pre->use_required = required;
  return *pre;
}

}  // namespace scan

const uint8_t* find_required_text(const uint8_t* from, size_t n, const std::string& text) {
  return PairFinder(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false).find(from, n);
}

bool start_filter_usable(const ExpressionSet* set, bool ignore_case) {
  std::vector<ByteSet> sets;
  find_start_sets(set, ignore_case, &sets);
  StartFilter filter;
  filter.build(sets);
  return filter.usable();
}

}  // namespace vornik
