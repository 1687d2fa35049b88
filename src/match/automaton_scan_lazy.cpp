// The compact walk of an open attempt over a set built on demand (see
// automaton_scan_lazy.h).
#include "match/automaton_scan_lazy.h"

#include <algorithm>
#include <cstdint>

#include "common/search_types.h"
#include "input/record_buffer.h"
#include "regex/expression_set.h"
#include "regex/node_set_automaton.h"
#include "regex/syntax_graph.h"

namespace vornik {

namespace {

using A = NodeSetAutomaton;

// One walk over the compact automaton from a state, on kept states while
// they pay and on node sets when they do not, up to a step it cannot take
// alone, a byte no node of its state takes (`dead`) or the end.
struct Walk {
  A* d = nullptr;
  const uint8_t* buf = nullptr;
  size_t body_end = 0, end = 0;
  uint32_t stop = 0;  // the entry flags that end the walk before the step
  bool kept = false;
  uint32_t id = 0;  // the kept state, when kept
  uint64_t* bits = nullptr;  // the state's node set, when not kept (and at the end)
  uint64_t* next = nullptr;
  uint32_t expression_number = 0, sequence_number = 0;  // the state's acceptance
  // The last acceptance passed: what a longest search keeps of the ones
  // before it is overwritten anyway, so it is noted once, at the end.
  bool pending = false;
  uint32_t pending_state = 0, pending_expression = 0, pending_sequence = 0;
  size_t pending_at = 0;
  bool dead = false;

  // Read while the kept state is valid (before its states may be cleared).
  void settle_pending() {
    if (pending && pending_state != ~0u) {
      pending_expression = d->expression_number(pending_state);
      pending_sequence = d->sequence_number(pending_state);
      pending_state = ~0u;
    }
  }
  size_t run(size_t p);
};

size_t Walk::run(size_t p) {
  const size_t words = d->words();
  size_t walk_from = p;  // bytes not yet reported to the automaton
  for (bool more = true; more;) {
    more = false;
    if (kept) {
      // Locals, so that the loop keeps them in registers.
      const uint8_t* classes = d->class_table();
      const uint32_t* rows = d->rows();
      uint32_t state = id;
      while (p < end) {
        if (p >= body_end && d->anchors(state)) break;
        const uint8_t c = classes[buf[p]];
        if (c == A::kNoClass) {
          dead = true;
          break;
        }
        uint32_t e = rows[state + c];
        if (e >= A::kDead) {
          if (e == A::kDead) {
            dead = true;
            break;
          }
          settle_pending();
          d->walked(p - walk_from, false);
          walk_from = p;
          e = d->make(state, c);
          rows = d->rows();
          if (d->simulating()) {
            // Kept states no longer pay: on node sets from here.
            std::copy(d->bits(state), d->bits(state) + words, bits);
            expression_number = d->expression_number(state);
            sequence_number = d->sequence_number(state);
            kept = false;
            more = true;
            break;
          }
          if (e == A::kDead) {
            dead = true;
            break;
          }
        }
        if (e & stop) break;
        const uint32_t target = e >> A::kShift;
        if (e & A::kAccept) {
          if (e & A::kTerminal) break;  // the full walk ends the attempt there
          pending = true;
          pending_state = target;
          pending_at = p;
        }
        state = target;
        ++p;
      }
      id = state;
      if (kept) {
        settle_pending();
        d->walked(p - walk_from, false);
        std::copy(d->bits(id), d->bits(id) + words, bits);
        expression_number = d->expression_number(id);
        sequence_number = d->sequence_number(id);
      }
    } else {
      walk_from = p;
      while (p < end) {
        if (!d->simulating() || static_cast<uint64_t>(p - walk_from) >= 4096) {
          d->walked(p - walk_from, true);
          walk_from = p;
          if (!d->simulating()) {
            id = d->find(bits, expression_number, sequence_number);
            kept = true;
            more = true;
            break;
          }
        }
        if (p >= body_end && d->anchors(bits)) break;
        uint32_t e_number = 0, s_number = 0;
        const uint8_t c = d->class_of(buf[p]);
        const uint32_t flags = c == A::kNoClass ? A::kDead : d->step(bits, c, next, &e_number, &s_number);
        if (flags == A::kDead) {
          dead = true;
          break;
        }
        if (flags & stop) break;
        if (flags & A::kAccept) {
          if (flags & A::kTerminal) break;
          pending = true;
          pending_state = ~0u;
          pending_expression = e_number;
          pending_sequence = s_number;
          pending_at = p;
        }
        std::swap(bits, next);
        expression_number = e_number;
        sequence_number = s_number;
        ++p;
      }
      if (!kept) d->walked(p - walk_from, true);
    }
  }
  return p;
}

// The compact automaton that serves this search, if any.
A* compact_for(ExpressionSet* s, const SearchRequest* q) {
  A* d = s->on_demand->compact();
  // A set searched with case ignored is its folded copy; the compact
  // automaton tests bytes as that copy's graph was built for.
  return d && d->fold() == (q->ignore_case != 0) ? d : nullptr;
}

// A longest search goes on through accepting states that have
// transitions, noting the match so far, as the table walk does.
uint32_t stop_flags(const SearchRequest* q) {
  const bool note = q->longest && q->expression_filter == 0;
  return A::kStop | (note ? 0u : uint32_t{A::kAccept}) | (q->tags_wanted ? uint32_t{A::kTags} : 0u);
}

// Leaves the scan where the walk ended, the acceptance it passed noted, in
// the state to go on from.
void hand_over(RecordBuffer* rb, SearchRequest* q, MatchRecord* m, LazyAutomaton* lazy, Walk& w, size_t p,
               State*& cur) {
  if (w.pending) {
    m->sequence_number = static_cast<int32_t>(w.pending_sequence);
    m->expression_number = w.pending_expression;
    if (!q->look_ahead_passed) rb->pinned[kPinMatchLast] = w.pending_at;
  }
  rb->scan_pos = p;
  if (p >= rb->rec_end) q->at_record_end = 1;
  if (w.dead) {
    cur = lazy->dead_end();
    return;
  }
  // At the end of the record and its terminator, a state without anchors
  // takes no step of the full walk: in buffer operation the attempt runs on
  // into the next record on the compact automaton, and no transitions need
  // be built for it (the next walk builds them if it leaves the state to
  // the full walk).
  const bool idle = p >= w.end && !w.d->anchors(w.bits);
  cur = lazy->materialize(w.bits, w.expression_number, w.sequence_number, !idle);
}

}  // namespace

namespace {

bool compact_steps(RecordBuffer* rb, SearchRequest* q, MatchRecord* m, ExpressionSet* s, State*& cur) {
  LazyAutomaton* lazy = s->on_demand;
  if (q->at_record_start) return false;
  A* d = compact_for(s, q);
  if (!d) return false;
  const size_t begin = rb->scan_pos;
  if (begin >= rb->rec_end + rb->term_len) return false;
  uint64_t one[A::kMaxWords], other[A::kMaxWords];
  Walk w;
  w.d = d;
  w.buf = rb->buf;
  w.body_end = rb->rec_end;
  w.end = rb->rec_end + rb->term_len;
  w.stop = stop_flags(q);
  w.bits = one;
  w.next = other;
  w.expression_number = cur->expression_number;
  w.sequence_number = cur->sequence_number;
  w.kept = !d->simulating();
  const uint64_t key = (lazy->full_resets() << 32) | cur->number;
  if (w.kept && d->recall(key, &w.id)) {
    if (q->at_record_end && d->anchors(w.id)) return false;
  } else {
    if (!d->bits_of(lazy->node_numbers(cur), w.bits)) return false;
    if (q->at_record_end && d->anchors(w.bits)) return false;
    if (w.kept) {
      w.id = d->find(w.bits, w.expression_number, w.sequence_number);
      d->remember(key, w.id);
    }
  }
  const size_t p = w.run(begin);
  if (p == begin && !w.dead) return false;
  hand_over(rb, q, m, lazy, w, p, cur);
  return true;
}

}  // namespace

bool on_demand_steps(RecordBuffer* rb, SearchRequest* q, MatchRecord* m, ExpressionSet* s, State*& cur) {
  LazyAutomaton* lazy = s->on_demand;
  if (cur == lazy->dead_end()) return false;
  if (compact_steps(rb, q, m, s, cur)) return true;
  // The full walk takes the next step: the state needs its transitions.
  if (!lazy->expanded(cur)) cur = lazy->enter(cur);
  return false;
}

bool on_demand_attempts(RecordBuffer* rb, SearchRequest* q, MatchRecord* m, ExpressionSet* s, State*& cur) {
  LazyAutomaton* lazy = s->on_demand;
  // An anchored set goes to the next record at the first failure instead;
  // the record's end is left to the full walk, where anchors may be taken,
  // and so is its first byte when the start state has anchors.
  if (q->at_record_end || s->anchored || m->first_record_number || m->sequence_number || cur != s->start_state())
    return false;
  A* d = compact_for(s, q);
  if (!d) return false;
  const size_t begin = rb->scan_pos;
  const size_t body_end = rb->rec_end;
  if (begin >= body_end) return false;
  uint64_t start_bits[A::kMaxWords], one[A::kMaxWords], other[A::kMaxWords];
  if (!d->bits_of(lazy->node_numbers(cur), start_bits)) return false;
  if (q->at_record_start && d->anchors(start_bits)) return false;
  const uint32_t stop = stop_flags(q);
  uint32_t start_id = 0;
  uint64_t start_epoch = ~uint64_t{0};  // the epoch start_id was found in
  size_t sp = begin;
  for (; sp < body_end; ++sp) {
    Walk w;
    w.d = d;
    w.buf = rb->buf;
    w.body_end = body_end;
    w.end = body_end + rb->term_len;
    w.stop = stop;
    w.bits = one;
    w.next = other;
    std::copy(start_bits, start_bits + d->words(), w.bits);
    w.expression_number = cur->expression_number;
    w.sequence_number = cur->sequence_number;
    // The attempt's first step: where it has effects, the full walk takes
    // it, as it pins the attempt.
    const uint8_t c = d->class_of(rb->buf[sp]);
    if (c == A::kNoClass) continue;
    uint32_t e;
    if (!d->simulating()) {
      if (start_epoch != d->epoch()) {
        start_id = d->find(start_bits, cur->expression_number, cur->sequence_number);
        start_epoch = d->epoch();
      }
      e = d->entry(start_id, c);
      if (e == A::kUnknown) {
        e = d->make(start_id, c);
        start_epoch = d->epoch();
      }
      if (e == A::kDead) continue;
      if (e & (stop | A::kAccept)) break;
      w.id = e >> A::kShift;
      w.kept = !d->simulating();
      if (w.kept) {
        w.expression_number = d->expression_number(w.id);
        w.sequence_number = d->sequence_number(w.id);
      } else {
        std::copy(d->bits(w.id), d->bits(w.id) + d->words(), w.bits);
        w.expression_number = d->expression_number(w.id);
        w.sequence_number = d->sequence_number(w.id);
      }
    } else {
      uint32_t e_number = 0, s_number = 0;
      e = d->step(start_bits, c, w.bits, &e_number, &s_number);
      if (e == A::kDead) continue;
      if (e & (stop | A::kAccept)) break;
      w.expression_number = e_number;
      w.sequence_number = s_number;
    }
    const size_t p = w.run(sp + 1);
    if (w.dead && !w.pending) continue;  // failed: the next attempt begins one byte on
    // Handed over open, pinned as its first transition would have pinned it.
    m->first_record_number = rb->record_number;
    rb->pinned[kPinMatchStart] = sp;
    rb->pinned[kPinRetryPos] = sp + 1;
    rb->pinned[kPinMatchRecStart] = rb->rec_start;
    hand_over(rb, q, m, lazy, w, p, cur);
    return true;
  }
  rb->scan_pos = sp;
  return sp != begin;
}

}  // namespace vornik
