// The keyword machine: the search of engine type 2 (see keyword_engine.h).
//
// A search finds what a search for each keyword alone would find first:
// the occurrence with the leftmost start and, among those, the longest
// (longest mode), or the occurrence that ends first and, among those, the
// leftmost (shortest mode). Every keyword ending at a byte is seen there:
// the node's own and those on its failure chain (through `final_link`).
// In longest mode the search reads on after an occurrence while the text
// the current node spells still starts at or before it, since only then can
// a longer or an earlier one still end.
//
// The search is one pass over the data with one child lookup per byte plus
// the failure links followed. Its state lives only for one call; what must
// survive a refill of the record buffer (the accepted keyword's end, the
// records it and the current node's text lie in) is held in the pinned
// positions, which the record buffer keeps valid and moves with the data.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/ascii_case.h"
#include "input/record_buffer.h"
#include "keyword/keyword_engine.h"
#include "keyword/keyword_internal.h"
#include "keyword/keyword_set.h"

namespace vornik {

namespace {

// The record that holds `position`, walking the records from the one that
// starts at `from_start` (numbered `from_number`) with the record buffer's
// own delimitation; `position` lies before the current record's end. The
// span is the record's length with its terminator.
void locate_record(RecordBuffer* rb, size_t from_start, uint32_t from_number, size_t position,
                   size_t* record_start, uint32_t* record_number, size_t* record_span) {
  size_t start = from_start;
  uint32_t number = from_number;
  size_t span = 0;
  if (rb->fixed_length) {
    const size_t steps = (position - start) / rb->fixed_length;
    start += steps * rb->fixed_length;
    number += static_cast<uint32_t>(steps);
    span = rb->fixed_length;
  } else {
    const size_t saved_end = rb->rec_end, saved_term = rb->term_len;
    for (;;) {
      rb->rec_end = start;
      rb->term_len = 0;
      size_t term_start = 0, term_length = 0;
      if (!find_terminator(rb, &term_start, &term_length)) {
        span = rb->data_end - start;
        break;
      }
      const size_t next = term_start + term_length;
      span = next - start;
      if (position < next || next <= start) break;
      start = next;
      ++number;
    }
    rb->rec_end = saved_end;
    rb->term_len = saved_term;
  }
  if (start == rb->rec_start) span = rb->rec_end_with_term() - rb->rec_start;
  *record_start = start;
  *record_number = number;
  *record_span = span;
}

}  // namespace

MatchRecord* search_keywords(RecordBuffer* rb, SearchRequest* request, MatchRecord* match) {
  KeywordSet* set = request->pattern_set->keyword_set;
  clear_all_pins(rb);
  prepare_tag_request(set, request);
  if (!set || !set->machine || !set->machine->root || rb->at_eof) return nullptr;
  const uint32_t mode = request->scan_mode;
  const bool ignore_case = request->ignore_case != 0;
  const bool longest = request->longest != 0;
  KeywordMachine* const machine = searched_machine(set->machine, ignore_case);
  if (!machine || !machine->root) return nullptr;
  KeywordNode* const root = machine->root;

  size_t p = rb->scan_pos;
  if (mode != kScanString) {
    while (p >= rb->rec_end_with_term()) {
      if (!next_record(rb)) return nullptr;
      p = rb->scan_pos;
    }
  }

  KeywordNode* v = root;
  // The occurrence found so far (its last byte is pinned) and its start.
  // Found along the edges it is the node; found by the table walk, its
  // numbers as the table holds them (the node itself is never read).
  bool accepted = false;
  KeywordNode* accepted_node = nullptr;
  uint32_t accepted_expression = 0, accepted_sequence = 0;
  size_t accepted_depth = 0;
  size_t accepted_start = 0;
  // The anchor: a record that starts at or before every occurrence the
  // search may still report (pinned, with its number and span, so that it
  // survives a refill). Without one the current node's text starts in the
  // current record. The accepted keyword's record is kept the same way.
  bool anchored = false;
  uint32_t anchor_number = 0;
  size_t anchor_span = 0;
  uint32_t accepted_number = 0;
  size_t accepted_length = 0, accepted_term = 0;

  auto anchor_here = [&](size_t from) {
    anchored = true;
    rb->pinned[kPinAttemptStart] = from;
    rb->pinned[kPinMatchRecord] = rb->rec_start;
    anchor_number = rb->record_number;
    anchor_span = rb->rec_end_with_term() - rb->rec_start;
  };
  auto accept = [&](KeywordNode* node, const KeywordTable::Depths* entry, size_t depth, size_t last,
                    size_t start) {
    if (!anchored) anchor_here(start);
    accepted = true;
    accepted_node = node;
    if (entry) {
      accepted_expression = entry->expression_number;
      accepted_sequence = entry->sequence_number;
    }
    accepted_depth = depth;
    accepted_start = start;
    rb->pinned[kPinAcceptedEnd] = last;
    rb->pinned[kPinAcceptedRecord] = rb->rec_start;
    accepted_number = rb->record_number;
    accepted_length = rb->rec_end - rb->rec_start;
    accepted_term = rb->term_len;
  };

  const KeywordTable* table = keyword_table(set->machine, ignore_case);
  // The bytes that leave the root. At the root nothing is accepted (a step
  // to the root ends a search that accepted one), so every other byte just
  // keeps the machine there: those runs are skipped without a child lookup.
  // Only the walk along the edges reads it: a search with a table (called
  // once per match) does not clear it.
  bool leaves_root[256];
  if (!table) std::fill_n(leaves_root, 256, false);
  for (const KeywordEdge& edge : root->edges) {
    if (table) break;
    leaves_root[edge.byte] = true;
    if (ignore_case) {
      leaves_root[ascii_lower(edge.byte)] = true;
      leaves_root[ascii_upper(edge.byte)] = true;
    }
  }

  const uint8_t* next = table ? reinterpret_cast<const uint8_t*>(table->next.data()) : nullptr;
  const uint16_t* class_offset = table ? table->class_offset : nullptr;
  const uint32_t root_row = table ? table->root_row : 0;
  const uint32_t output_from = table ? table->output_from : 0;
  const uint32_t compact_from = table ? table->compact_from : 0;
  uint32_t row = root_row;  // the table row of v

  size_t end = rb->rec_end_with_term();
  const uint8_t* buf = rb->buf;
  KeywordStarts* const starts = keyword_starts(machine, ignore_case);
  // At the root with nothing accepted or begun, the machine walks on to the
  // first place where a keyword begins: the set of keywords finds it (or a
  // place where one may begin in data still to be read), and the records
  // before it are passed as the walk would pass them. False at the end of
  // input.
  auto skip_to_start = [&]() {
    for (;;) {
      const uint8_t* hit = starts->set.find_possible(rb->buf + p, (mode == kScanString ? end : rb->data_end) - p);
      const size_t target = hit ? static_cast<size_t>(hit - rb->buf) : mode == kScanString ? end : rb->data_end;
      starts->note(target - p);
      if (target < end || mode == kScanString) {
        p = target;
        return true;
      }
      rb->scan_pos = target;
      const bool more = advance_to_scan_pos(rb);
      p = rb->scan_pos;  // a read may have moved the data
      if (!more) return false;
      end = rb->rec_end_with_term();
      buf = rb->buf;
      if (hit) return true;
    }
  };
  for (;;) {
    if (starts && starts->usable && !accepted && !anchored && (table ? row == root_row : v == root) && p < end &&
        !skip_to_start())
      goto done;
    while (table && p < end) {
      // The table walk makes the same moves as the edge walk below, one
      // lookup per byte.
      uint32_t e = 0;
      if (!accepted) {
        if (row < compact_from) {
          while (p < end) {
            e = *reinterpret_cast<const uint32_t*>(next + class_offset[buf[p]] + row);
            if (e >= output_from) break;
            row = e;
            ++p;
          }
          if (p == end) break;
        } else {
          e = table->step(row, buf[p]);  // a deep node: one step, then back here
        }
        row = e;
        if (e >= output_from && (e < compact_from || (e & kCompactOutput))) {
          const KeywordTable::Depths depths = table->depths(e);
          accept(nullptr, &depths, depths.output, p, p + 1 - depths.output);
          if (!longest) goto done;
        }
        ++p;
      } else {
        while (p < end) {
          e = table->step(row, buf[p]);
          // The text the target spells starts after the accepted keyword's
          // start: nothing that ends later can start as early.
          if (p + 1 > accepted_start + table->spelled(e)) goto done;
          row = e;
          if (e >= output_from && (e < compact_from || (e & kCompactOutput))) {
            const KeywordTable::Depths depths = table->depths(e);
            const size_t start = p + 1 - depths.output;
            if (start <= accepted_start) accept(nullptr, &depths, depths.output, p, start);
          }
          ++p;
        }
      }
    }
    while (!table && p < end) {
      if (v == root) {
        while (p < end && !leaves_root[buf[p]]) ++p;
        if (p == end) break;
      }
      const uint8_t c = buf[p];
      KeywordNode* w = find_child(v, c, ignore_case, root);
      while (!w) {
        v = v->failure_link;
        w = find_child(v, c, ignore_case, root);
      }
      if (accepted && p + 1 > accepted_start + w->depth) goto done;
      v = w;
      if (v != root) {
        KeywordNode* found = v->expression_number != 0 ? v : v->final_link;
        if (found) {
          const size_t start = p + 1 - found->depth;
          if (!accepted || start <= accepted_start) accept(found, nullptr, found->depth, p, start);
          if (!longest) goto done;
        }
      }
      ++p;
    }
    if (mode == kScanString) goto done;
    if (mode == kScanRecord) {
      if (accepted) goto done;
      anchored = false;
      clear_all_pins(rb);
      v = root;
      row = root_row;
    } else if (!accepted) {
      // The next record may continue the current node's text: the anchor
      // moves to the record in which that text starts.
      const size_t spelled = table ? table->spelled(row) : v->depth;
      if (spelled == 0) {
        if (anchored) {
          anchored = false;
          clear_all_pins(rb);
        }
      } else {
        const size_t from = p - spelled;
        if (from >= rb->rec_start) {
          anchor_here(from);
        } else if (anchored && from >= rb->pinned[kPinMatchRecord] + anchor_span) {
          size_t start = 0, span = 0;
          uint32_t number = 0;
          locate_record(rb, rb->pinned[kPinMatchRecord] + anchor_span, anchor_number + 1, from,
                        &start, &number, &span);
          rb->pinned[kPinAttemptStart] = from;
          rb->pinned[kPinMatchRecord] = start;
          anchor_number = number;
          anchor_span = span;
        }
      }
    }
    rb->scan_pos = p;
    const bool advanced = next_record(rb);
    p = rb->scan_pos;  // a refill may have moved the data
    if (!advanced) goto done;
    end = rb->rec_end_with_term();
    buf = rb->buf;
    if (accepted) accepted_start = rb->pinned[kPinAcceptedEnd] + 1 - accepted_depth;
  }

done:
  rb->scan_pos = p;
  if (!accepted) return nullptr;
  if (mode == kScanBuffer && (rb->at_eof || rb->record_number != accepted_number)) {
    // Reading on for a longer keyword went past the record that holds the
    // match's last byte; that record is the current one again, so the
    // records after it are delimited afresh by the next advance.
    rb->rec_start = rb->pinned[kPinAcceptedRecord];
    rb->rec_end = rb->rec_start + accepted_length;
    rb->term_len = accepted_term;
    rb->record_number = accepted_number;
    rb->at_eof = false;
  }
  const size_t last = rb->pinned[kPinAcceptedEnd];
  const size_t length = accepted_depth;
  const size_t match_start = last + 1 - length;
  size_t record_start;
  uint32_t record_number;
  const size_t anchor = rb->pinned[kPinMatchRecord];
  if (match_start >= rb->pinned[kPinAcceptedRecord]) {
    record_start = rb->pinned[kPinAcceptedRecord];
    record_number = accepted_number;
  } else if (match_start < anchor + anchor_span) {
    record_start = anchor;
    record_number = anchor_number;
  } else {
    size_t span = 0;
    locate_record(rb, anchor + anchor_span, anchor_number + 1, match_start, &record_start,
                  &record_number, &span);
  }
  return report_keyword_match(set, request, match, record_start, match_start, length,
                              record_number,
                              accepted_node ? accepted_node->expression_number : accepted_expression,
                              accepted_node ? accepted_node->sequence_number : accepted_sequence);
}

}  // namespace vornik
