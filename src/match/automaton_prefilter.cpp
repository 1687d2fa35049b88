// The prefilters of the automaton scanner and the choice between them (see
// automaton_prefilter.h).
#include "match/automaton_prefilter.h"

#include <algorithm>
#include <vector>

#include "common/ascii_case.h"
#include "match/automaton_bytes.h"
#include "match/automaton_facts.h"
#include "match/automaton_tables.h"
#include "regex/compile.h"
#include "regex/expression_set.h"

namespace vornik {

namespace scan {

namespace {

// Positions at which `find` stops in the sample, each search going on one
// byte after the last stop, at most `cap` of them.
template <class Find>
size_t stops_in(size_t n, size_t cap, Find find) {
  size_t stops = 0, p = 0;
  while (p < n && stops < cap) {
    const size_t q = find(p);
    if (q >= n) break;
    ++stops;
    p = q + 1;
  }
  return stops;
}

// The sample a choice reads at most, and what it needs at least.
constexpr size_t kSampleMost = size_t{1} << 20;
constexpr size_t kSampleLeast = size_t{1} << 14;
// The required texts weighed against each other in the sample.
constexpr size_t kTextsWeighed = 4;

// Stops of the search for one text in the sample.
size_t stops_of_text(const std::string& text, bool fold, const uint8_t* sample, size_t n) {
  PairFinder finder(reinterpret_cast<const uint8_t*>(text.data()), text.size(), fold);
  return stops_in(n, n / 64, [&](size_t p) {
    const uint8_t* hit = finder.find(sample + p, n - p);
    return hit ? static_cast<size_t>(hit - sample) : n;
  });
}

// The required text, searched for only when it pays. Of the texts that
// every match holds, the longest and rarest by the usual frequencies of
// text; but where the sample is large enough, the one whose search stops
// least often in it (in a run of one byte the longest text may be
// everywhere, and a shorter one nowhere).
const std::string* required_text(Prefilter* pre, const ExpressionSet* s, bool fold, const uint8_t* sample,
                                 size_t sample_length) {
  std::vector<RequiredText> texts;
  find_required_texts(s, fold, kTextsWeighed, &texts);
  if (!texts.empty()) {
    // The last bytes every match takes, when they are one string: no bound
    // on what comes before it.
    std::vector<std::string> ends;
    find_required_suffixes(s, fold, 2, 8, 1, &ends);
    if (ends.size() == 1 && ends[0].size() > texts[0].text.size()) {
      RequiredText end;
      end.text = ends[0];
      end.lead_bytes.fill(true);
      texts.push_back(std::move(end));
    }
  }
  size_t best = 0;
  if (texts.size() > 1 && sample && sample_length >= kSampleLeast) {
    const size_t n = std::min(sample_length, kSampleMost);
    size_t fewest = ~size_t{0};
    for (size_t i = 0; i < texts.size(); ++i) {
      const size_t stops = stops_of_text(texts[i].text, fold, sample, n);
      if (stops < fewest) {
        fewest = stops;
        best = i;
      }
    }
  }
  pre->required.clear();
  pre->required_at_end.clear();
  pre->also_required.clear();
  pre->required_lead = -1;
  std::fill(pre->lead_bytes, pre->lead_bytes + 256, true);
  if (!texts.empty()) {
    pre->required = texts[best].text;
    pre->required_lead = texts[best].lead;
    std::copy(texts[best].lead_bytes.begin(), texts[best].lead_bytes.end(), pre->lead_bytes);
  }
  // One of the most frequent bytes alone is in nearly every record and
  // every few bytes: searching for it costs more than it saves.
  const std::string& text = pre->required;
  if (text.size() == 1 && byte_commonness(static_cast<uint8_t>(text[0])) > 245) pre->required.clear();
  pre->required_finder.reset(reinterpret_cast<const uint8_t*>(text.data()), text.size(), fold);
  if (!text.empty())
    for (size_t i = 0; i < texts.size(); ++i)
      if (i != best)
        pre->also_required.emplace_back(reinterpret_cast<const uint8_t*>(texts[i].text.data()), texts[i].text.size(),
                                        fold);
  if (!text.empty() && texts[best].at_record_end) {
    pre->required_at_end = text + '\n';
    const std::string& at_end = pre->required_at_end;
    pre->end_finder.reset(reinterpret_cast<const uint8_t*>(at_end.data()), at_end.size(), fold);
  }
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

namespace {

int sets_use = 1;  // see use_required_sets

// The rough share of positions that hold a copy of the text.
double text_share(const std::string& text, bool fold) {
  double rarest[2] = {1.0, 1.0};
  for (char c : text) {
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
  return text.size() > 1 ? rarest[0] * rarest[1] : rarest[0];
}

// A set of texts in place of a missing or short required text, when its
// search should stop less often than the text's: the texts of a cut of the
// automaton, at least three bytes long where it allows (four when more
// than fit the vector search's buckets), or the last bytes of every match
// (which hold what follows the last loop), whichever stops less often.
void consider_required_set(Prefilter* pre, const ExpressionSet* s, bool fold, double* through, const uint8_t* sample,
                           size_t sample_length) {
  if (sets_use == 0 || (sets_use == 1 && pre->required.size() >= 4)) return;
  struct Candidate {
    std::vector<std::string> texts;
    int64_t lead = -1;
    bool lead_bytes[256];
    RequiredFinder finder;
    bool ok = false;
  } cut, ends;
  if (sets_use != 3) {
    find_required_set(s, fold, 3, 64, &cut.texts, &cut.lead, cut.lead_bytes);
    if (cut.texts.empty()) find_required_set(s, fold, 4, 5000, &cut.texts, &cut.lead, cut.lead_bytes);
  }
  find_required_suffixes(s, fold, 3, 4, 64, &ends.texts);
  std::fill(ends.lead_bytes, ends.lead_bytes + 256, true);
  Candidate* best = nullptr;
  for (Candidate* c : {&cut, &ends}) {
    // One text is the required text itself.
    c->ok = c->texts.size() >= 2 && c->finder.reset(c->texts, fold);
    if (c->ok && (!best || c->finder.set().pass_share() < best->finder.set().pass_share())) best = c;
  }
  if (!best) return;
  if (cut.ok && ends.ok && sample && sample_length >= kSampleLeast) {
    // The data tells better than the usual frequencies which stops less.
    const size_t n = std::min(sample_length, kSampleMost);
    auto stops = [&](const RequiredFinder& finder) {
      return stops_in(n, n / 64, [&](size_t p) {
        const uint8_t* hit = finder.find(sample + p, n - p);
        return hit ? static_cast<size_t>(hit - sample) : n;
      });
    };
    best = stops(ends.finder) < stops(cut.finder) ? &ends : &cut;
  }
  const std::vector<std::string>& texts = best->texts;
  size_t shortest = 0;
  for (size_t i = 1; i < texts.size(); ++i)
    if (texts[i].size() < texts[shortest].size()) shortest = i;
  const LiteralSet& probe = best->finder.set();
  const double share = probe.pass_share();
  // A set of one-byte texts stops nearly everywhere.
  if (sets_use == 1 &&
      (texts[shortest].size() < 2 || share > 0.05 || (!pre->required.empty() && share >= *through)))
    return;
  *through = share;
  pre->required_at_end.clear();
  pre->also_required.clear();
  pre->required = texts[shortest].substr(0, probe.min_length());  // as the search takes it
  pre->required_lead = best->lead;
  std::copy(best->lead_bytes, best->lead_bytes + 256, pre->lead_bytes);
  pre->required_finder = std::move(best->finder);
}

}  // namespace

const Prefilter& make_prefilter_choice(Prefilter* pre, ExpressionSet* s, bool fold, const uint8_t* sample,
                                       size_t sample_length) {
  if (pre->chosen) return *pre;
  pre->chosen = true;
  const StartBytes* skip = s->anchored ? nullptr : start_bytes(pre, s, fold);
  const StartFilter* filter = skip ? start_filter(pre, s, fold) : nullptr;
  const std::string* required = required_text(pre, s, fold, sample, sample_length);
  double text_through = required ? text_share(*required, fold) : 1.0;
  consider_required_set(pre, s, fold, &text_through, sample, sample_length);
  if (!pre->required.empty()) required = &pre->required;
  if (sets_use >= 2 && pre->required_finder.is_set()) filter = nullptr;
  // One of the two passes over the data: the text every match holds, or
  // the filter of the first bytes, whichever stops the scan less often.
  if (required && filter) {
    bool use_filter = filter->through() * 4 < text_through;
    if (sample && sample_length >= kSampleLeast) {
      // What the data shows outweighs what text usually holds: a text that
      // the table deems rare may be everywhere in this data, and one it
      // deems common nowhere (then its search passes every record).
      const size_t n = std::min(sample_length, kSampleMost);
      const size_t cap = n / 64;
      const size_t text_stops = stops_in(n, cap, [&](size_t p) {
        const uint8_t* hit = pre->required_finder.find(sample + p, n - p);
        return hit ? static_cast<size_t>(hit - sample) : n;
      });
      const size_t filter_stops = stops_in(n, cap, [&](size_t p) { return filter->find(sample, p, n, n); });
      use_filter = filter_stops * 4 < text_stops;
    }
      if (use_filter) required = nullptr;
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

bool required_set_chosen(ExpressionSet* set, bool ignore_case) {
  ExpressionSet* s = set;
  if (ignore_case)
    if (ExpressionSet* folded = folded_expression_set(set)) s = folded;
  scan::Prefilter& pre = scan::cache_of(s)->prefilter[ignore_case ? 1 : 0];
  scan::choose_prefilter(&pre, s, ignore_case);
  return pre.use_required && pre.required_finder.is_set();
}

void use_required_sets(int use) { scan::sets_use = use; }

bool start_filter_usable(const ExpressionSet* set, bool ignore_case) {
  std::vector<ByteSet> sets;
  find_start_sets(set, ignore_case, &sets);
  StartFilter filter;
  filter.build(sets);
  return filter.usable();
}

}  // namespace vornik
