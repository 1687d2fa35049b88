// The lazy table cache of the automaton scanner (see automaton_tables.h).
#include "match/automaton_tables.h"

#include <cstring>

#include "common/ascii_case.h"
#include "match/automaton_bytes.h"
#include "regex/expression_set.h"

namespace vornik::scan {

ScanCache* cache_of(ExpressionSet* s) {
  if (!s->scan_cache) {
    auto cache = std::make_shared<ScanCache>();
    // The tables, marks and prefilters hold for a fixed automaton: a set
    // built on demand is searched by the plain walk.
    cache->usable = s->states.size() < (1u << 28) && !s->on_demand;
    uint32_t i = 0;
    for (State& st : s->states) {
      if (st.number != ++i) cache->usable = false;
      cache->state_of.push_back(&st);
    }
    cache->rows[0].assign(s->states.size(), nullptr);
    cache->rows[1].assign(s->states.size(), nullptr);
    s->scan_cache = cache;
  }
  return static_cast<ScanCache*>(s->scan_cache.get());
}

Row* build_row(ScanCache* cache, ExpressionSet* s, int mode, State* st) {
  if (cache->owned.size() >= kMaxRows || st->transitions.size() >= kNoContext)
    return nullptr;
  auto row = std::make_unique<Row>();
  Row* r = row.get();
  std::memset(r->first, 0, sizeof r->first);
  r->first_context = kNoContext;
  r->anchors = false;
  const bool fold = mode != 0;
  for (size_t i = 0; i < st->transitions.size(); ++i) {
    const Transition& t = st->transitions[i];
    // Rows are used only where neither anchor can match (inside a record's
    // body, after its first byte), so anchors are passed over.
    if (t.kind == kNodeStartAnchor || t.kind == kNodeEndAnchor) {
      r->anchors = true;
      continue;
    }
    if (t.kind == kNodeMatchedClass) {
      r->first_context = static_cast<uint16_t>(i);
      break;
    }
    const uint16_t entry = static_cast<uint16_t>(i + 1);
    auto offer = [&](unsigned b) {
      if (!r->first[b]) r->first[b] = entry;
    };
    switch (t.kind) {
      case kNodeLiteral:
        for (unsigned b = 0; b < 256; ++b)
          if (b == t.literal || (fold && ascii_lower(static_cast<uint8_t>(b)) == ascii_lower(t.literal))) offer(b);
        break;
      case kNodeAny:
        for (unsigned b = 0; b < 256; ++b)
          if (b != '\n') offer(b);
        break;
      case kNodeClass:
      case kNodeNegatedClass: {
        const std::string* text = fold ? folded_class_text(s, t) : t.class_text;
        bool negated = t.kind == kNodeNegatedClass;
        for (unsigned b = 1; b < 256; ++b) {
          uint8_t lb = fold ? ascii_lower(static_cast<uint8_t>(b)) : static_cast<uint8_t>(b);
          if (contains(text, lb) != negated) offer(b);
        }
        break;
      }
      default:
        break;
    }
  }
  for (unsigned b = 0; b < 256; ++b) {
    uint16_t idx = r->first[b];
    if (!idx) {
      r->plain[b] = kNoPlain;
      continue;
    }
    const Transition& t = st->transitions[idx - 1];
    uint32_t f = 0;
    if (t.target->look_ahead) f |= kFlagLookAhead;
    if (t.target->expression_number) f |= kFlagAccepting;
    if (!t.start_tags.empty() || !t.end_tags.empty() || !t.follow_end_tags.empty()) f |= kFlagTags;
    r->plain[b] = ((t.target->number - 1) << 3) | f;
  }
  cache->owned.push_back(std::move(row));
  cache->rows[mode][st->number - 1] = r;
  if (s->states.size() <= kDenseStates) {
    std::vector<uint32_t>& dense = cache->dense[mode];
    if (dense.empty()) dense.assign(s->states.size() * 256, kNoPlain);
    uint32_t* to = &dense[size_t{st->number - 1} << 8];
    for (unsigned b = 0; b < 256; ++b)
      to[b] = r->plain[b] == kNoPlain && !r->first[b] && r->first_context == kNoContext ? kDeadEntry : r->plain[b];
    // A state that all but one or two bytes lead back to itself, alike
    // (as in '.*' or '[^"]*'): a run of those bytes is passed by a byte
    // search for the others.
    const uint32_t self = (st->number - 1) << 3;
    uint32_t loop = kNoPlain;
    uint8_t exits[3];
    int n_exits = 0;
    for (unsigned b = 0; b < 256 && n_exits <= 2; ++b) {
      if ((to[b] >> 3 << 3) == self && to[b] != kDeadEntry && to[b] != kNoPlain && (loop == kNoPlain || to[b] == loop))
        loop = to[b];
      else
        exits[n_exits++] = static_cast<uint8_t>(b);
    }
    if (cache->loop_entry[mode].empty()) {
      cache->loop_entry[mode].assign(s->states.size(), kNoPlain);
      cache->loop_exits[mode].assign(s->states.size(), {});
    }
    if (n_exits >= 1 && n_exits <= 2 && loop != kNoPlain) {
      cache->loop_entry[mode][st->number - 1] = loop;
      cache->loop_exits[mode][st->number - 1] = {exits[0], exits[n_exits - 1]};
    }
  }
  return r;
}

}  // namespace vornik::scan
