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

bool on_demand_steps(RecordBuffer* rb, SearchRequest* q, MatchRecord* m, ExpressionSet* s, State*& cur) {
  using A = NodeSetAutomaton;
  LazyAutomaton* lazy = s->on_demand;
  if (q->at_record_start || cur == lazy->dead_end()) return false;
  A* d = lazy->compact();
  // A set searched with case ignored is its folded copy; the compact
  // automaton tests bytes as that copy's graph was built for.
  if (!d || d->fold() != (q->ignore_case != 0)) return false;
  const size_t begin = rb->scan_pos;
  const size_t body_end = rb->rec_end;
  const size_t end = rb->rec_end + rb->term_len;
  if (begin >= end) return false;
  uint64_t one[A::kMaxWords], other[A::kMaxWords];
  uint64_t* bits = one;
  uint64_t* next = other;
  if (!d->bits_of(lazy->node_numbers(cur), bits)) return false;
  if (q->at_record_end && d->anchors(bits)) return false;
  const size_t words = d->words();
  const uint8_t* buf = rb->buf;
  // A longest search goes on through accepting states that have
  // transitions, noting the match so far, as the table walk does.
  const bool note = q->longest && q->expression_filter == 0;
  const uint32_t stop = A::kStop | (note ? 0u : uint32_t{A::kAccept}) | (q->tags_wanted ? uint32_t{A::kTags} : 0u);
  uint32_t expression_number = cur->expression_number, sequence_number = cur->sequence_number;
  // The last acceptance passed, noted once the walk stops (or before its
  // kept states may be cleared): what a longest search keeps of the ones
  // before it is overwritten anyway.
  bool pending = false;
  uint32_t pending_expression = 0, pending_sequence = 0, pending_state = 0;
  size_t pending_at = 0;
  auto note_pending = [&](bool in_kept) {
    if (!pending) return;
    if (in_kept) {
      pending_expression = d->expression_number(pending_state);
      pending_sequence = d->sequence_number(pending_state);
    }
    m->sequence_number = static_cast<int32_t>(pending_sequence);
    m->expression_number = pending_expression;
    if (!q->look_ahead_passed) rb->pinned[kPinMatchLast] = pending_at;
    pending = false;
  };

  size_t p = begin;
  bool dead = false;
  bool kept = !d->simulating();
  uint32_t id = kept ? d->find(bits, expression_number, sequence_number) : 0;
  size_t walk_from = p;  // bytes not yet reported to the automaton
  for (bool more = true; more;) {
    more = false;
    if (kept) {
      while (p < end) {
        if (p >= body_end && d->anchors(id)) break;
        const uint8_t c = d->class_of(buf[p]);
        if (c == A::kNoClass) {
          dead = true;
          break;
        }
        uint32_t e = d->entry(id, c);
        if (e == A::kUnknown) {
          note_pending(true);
          d->walked(p - walk_from, false);
          walk_from = p;
          e = d->make(id, c);
          if (d->simulating()) {
            // Kept states no longer pay: on node sets from here.
            std::copy(d->bits(id), d->bits(id) + words, bits);
            expression_number = d->expression_number(id);
            sequence_number = d->sequence_number(id);
            kept = false;
            more = true;
            break;
          }
        }
        if (e == A::kDead) {
          dead = true;
          break;
        }
        if (e & stop) break;
        const uint32_t target = e >> A::kShift;
        if (e & A::kAccept) {
          if (e & A::kTerminal) break;  // the full walk ends the attempt there
          pending = true;
          pending_state = target;
          pending_at = p;
        }
        id = target;
        ++p;
      }
      if (kept) {
        note_pending(true);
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
            note_pending(false);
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
          pending_expression = e_number;
          pending_sequence = s_number;
          pending_at = p;
        }
        std::swap(bits, next);
        expression_number = e_number;
        sequence_number = s_number;
        ++p;
      }
      if (!kept) {
        note_pending(false);
        d->walked(p - walk_from, true);
      }
    }
  }
  if (dead) {
    rb->scan_pos = p;
    if (p >= body_end) q->at_record_end = 1;
    cur = lazy->dead_end();
    return true;
  }
  if (p == begin) return false;
  rb->scan_pos = p;
  if (p >= body_end) q->at_record_end = 1;
  cur = lazy->materialize(bits, expression_number, sequence_number);
  return true;
}

}  // namespace vornik
