// The keyword machine: building (trie in insertion edge order, failure links
// breadth first) and the search of engine type 2 (see keyword_engine.h).
//
// The search is one pass over the data with one child lookup per byte plus
// the failure links followed. Its state lives only for one call; what must
// survive a refill of the record buffer (the attempt's start, the accepted
// keyword's end and the records they lie in) is held in the pinned
// positions, which the record buffer keeps valid and moves with the data.
#include <vector>

#include "input/record_buffer.h"
#include "keyword/keyword_engine.h"
#include "keyword/keyword_internal.h"
#include "keyword/keyword_set.h"
#include "patterns/pattern_source.h"

namespace vornik {

namespace {

// A pattern text of 4,095 bytes arrives whole: with its marker byte and
// the closing zero it needs 4,097.
constexpr size_t kPatternTextSize = 4097;

KeywordNode* new_node(KeywordMachine* machine, uint32_t depth) {
  auto* node = new KeywordNode;
  node->node_number = static_cast<uint32_t>(machine->nodes.size());
  node->depth = depth;
  machine->nodes.push_back(node);
  return node;
}

// The child along `byte`; at the root a missing child is the root itself.
inline KeywordNode* find_child(KeywordNode* node, uint8_t byte, bool ignore_case, KeywordNode* root) {
  if (ignore_case) {
    const uint8_t folded = fold_lower(byte);
    for (const KeywordEdge& edge : node->edges)
      if (fold_lower(edge.byte) == folded) return edge.child;
  } else {
    for (const KeywordEdge& edge : node->edges)
      if (edge.byte == byte) return edge.child;
  }
  return node == root ? root : nullptr;
}

void insert_keyword(KeywordMachine* machine, const uint8_t* bytes, size_t length,
                    uint32_t expression_number, uint32_t sequence_number) {
  if (!machine->root) {
    machine->root = new_node(machine, 0);
    machine->root->failure_link = machine->root;
  }
  // A keyword that decodes to nothing would end at the root, which must never
  // accept: such a pattern simply never matches.
  if (length == 0) return;
  KeywordNode* node = machine->root;
  size_t i = 0;
  while (i < length) {
    KeywordNode* next = nullptr;
    for (const KeywordEdge& edge : node->edges)
      if (edge.byte == bytes[i]) { next = edge.child; break; }
    if (!next) break;
    node = next;
    ++i;
  }
  for (; i < length; ++i) {
    KeywordNode* child = new_node(machine, node->depth + 1);
    node->edges.push_back(KeywordEdge{bytes[i], child});
    node = child;
  }
  // A repeated keyword keeps the numbers of its first occurrence.
  if (node->expression_number == 0) {
    node->expression_number = expression_number;
    node->sequence_number = sequence_number;
  }
}

void link_failures(KeywordNode* root) {
  if (!root) return;
  std::vector<KeywordNode*> level;
  for (const KeywordEdge& edge : root->edges) {
    edge.child->failure_link = root;
    level.push_back(edge.child);
  }
  std::vector<KeywordNode*> next_level;
  while (!level.empty()) {
    next_level.clear();
    for (KeywordNode* r : level) {
      for (const KeywordEdge& edge : r->edges) {
        KeywordNode* f = r->failure_link;
        KeywordNode* target;
        while (!(target = find_child(f, edge.byte, false, root))) f = f->failure_link;
        edge.child->failure_link = target;
        next_level.push_back(edge.child);
      }
    }
    level.swap(next_level);
  }
}

}  // namespace

KeywordMachine* build_keyword_machine(PatternTextSource& source, uint32_t pattern_count,
                                      std::vector<uint8_t>& has_tags,
                                      std::vector<TagTable>& tag_tables) {
  auto* machine = new KeywordMachine;
  machine->pattern_count = pattern_count;
  std::vector<uint8_t> buffer(kPatternTextSize, 0);
  uint32_t expression_number = 0;
  uint32_t k = 0;
  while (const uint8_t* text =
             source.next_pattern_text(buffer.data(), buffer.size(), &expression_number)) {
    ++k;
    if (has_tags.size() < k) has_tags.resize(k, 0);
    if (tag_tables.size() < k) tag_tables.resize(k);
    uint8_t* body = buffer.data() + (text - buffer.data()) + 1;  // past the marker byte
    size_t length = parse_keyword_pattern(body, &has_tags[k - 1], &tag_tables[k - 1], k,
                                          expression_number);
    insert_keyword(machine, body, length, expression_number, k);
  }
  link_failures(machine->root);
  if (!machine->root) {
    delete machine;
    return nullptr;
  }
  return machine;
}

void assign_keyword_depths(KeywordMachine* machine) {
  if (!machine || !machine->root) return;
  // Breadth first with an explicit list: a file may describe any shape.
  std::vector<KeywordNode*> pending{machine->root};
  machine->root->depth = 0;
  for (size_t i = 0; i < pending.size(); ++i) {
    for (const KeywordEdge& edge : pending[i]->edges) {
      if (!edge.child || edge.child == machine->root) continue;
      edge.child->depth = pending[i]->depth + 1;
      pending.push_back(edge.child);
      if (pending.size() > machine->nodes.size() + 1) return;  // not a tree
    }
  }
}

namespace {

// The record the match start lies in, when it lies after the record in which
// the attempt began and before the one holding the match's last byte (only
// after failure transitions across record ends). Walks the records from the
// attempt's record with the record buffer's own delimitation.
void locate_record(RecordBuffer* rb, size_t from_start, uint32_t from_number, size_t position,
                   size_t* record_start, uint32_t* record_number) {
  size_t start = from_start;
  uint32_t number = from_number;
  if (rb->fixed_length) {
    const size_t steps = (position - start) / rb->fixed_length;
    start += steps * rb->fixed_length;
    number += static_cast<uint32_t>(steps);
  } else {
    const size_t saved_end = rb->rec_end, saved_term = rb->term_len;
    for (;;) {
      rb->rec_end = start;
      rb->term_len = 0;
      size_t term_start = 0, term_length = 0;
      if (!find_terminator(rb, &term_start, &term_length)) break;
      const size_t next = term_start + term_length;
      if (position < next || next <= start) break;
      start = next;
      ++number;
    }
    rb->rec_end = saved_end;
    rb->term_len = saved_term;
  }
  *record_start = start;
  *record_number = number;
}

}  // namespace

MatchRecord* search_keywords(RecordBuffer* rb, SearchRequest* request, MatchRecord* match) {
  KeywordSet* set = request->pattern_set->keyword_set;
  clear_all_pins(rb);
  prepare_tag_request(set, request);
  if (!set || !set->machine || !set->machine->root || rb->at_eof) return nullptr;
  KeywordNode* const root = set->machine->root;
  const uint32_t mode = request->scan_mode;
  const bool ignore_case = request->ignore_case != 0;
  const bool longest = request->longest != 0;

  size_t p = rb->scan_pos;
  if (mode != kScanString) {
    while (p >= rb->rec_end_with_term()) {
      if (!next_record(rb)) return nullptr;
      p = rb->scan_pos;
    }
  }

  KeywordNode* v = root;
  bool attempt = false;
  KeywordNode* accepted = nullptr;
  // The attempt's first record and the accepted keyword's record, kept as
  // lengths and numbers next to their pinned starts so that they survive a
  // refill.
  uint32_t attempt_number = 0;
  size_t attempt_span = 0;
  uint32_t accepted_number = 0;
  size_t accepted_length = 0, accepted_term = 0;

  // The bytes that leave the root. At the root no attempt is in progress and
  // nothing is accepted, so every other byte just keeps the machine there:
  // those runs are skipped without a child lookup.
  bool leaves_root[256] = {};
  for (const KeywordEdge& edge : root->edges) {
    leaves_root[edge.byte] = true;
    if (ignore_case) {
      leaves_root[fold_lower(edge.byte)] = true;
      leaves_root[fold_upper(edge.byte)] = true;
    }
  }

  size_t end = rb->rec_end_with_term();
  const uint8_t* buf = rb->buf;
  for (;;) {
    while (p < end) {
      if (v == root) {
        while (p < end && !leaves_root[buf[p]]) ++p;
        if (p == end) break;
      }
      const uint8_t c = buf[p];
      KeywordNode* w = find_child(v, c, ignore_case, root);
      while (!w) {
        v = v->failure_link;
        if (v == root && attempt) {
          if (accepted) goto done;
          attempt = false;
          clear_all_pins(rb);
        }
        w = find_child(v, c, ignore_case, root);
      }
      v = w;
      if (v == root) {
        if (accepted) goto done;
      } else {
        if (!attempt) {
          attempt = true;
          rb->pinned[kPinAttemptStart] = p;
          rb->pinned[kPinMatchRecord] = rb->rec_start;
          attempt_number = rb->record_number;
          attempt_span = rb->rec_end_with_term() - rb->rec_start;
        }
        if (v->expression_number != 0) {
          accepted = v;
          rb->pinned[kPinAcceptedEnd] = p;
          rb->pinned[kPinAcceptedRecord] = rb->rec_start;
          accepted_number = rb->record_number;
          accepted_length = rb->rec_end - rb->rec_start;
          accepted_term = rb->term_len;
          if (!longest) goto done;
        }
      }
      ++p;
    }
    if (mode == kScanString) goto done;
    if (mode == kScanRecord) {
      if (accepted) goto done;
      if (attempt) {
        attempt = false;
        clear_all_pins(rb);
      }
      v = root;
    }
    rb->scan_pos = p;
    const bool advanced = next_record(rb);
    p = rb->scan_pos;  // a refill may have moved the data
    if (!advanced) goto done;
    end = rb->rec_end_with_term();
    buf = rb->buf;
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
  const size_t length = accepted->depth;
  const size_t match_start = last + 1 - length;
  size_t record_start;
  uint32_t record_number;
  const size_t attempt_record = rb->pinned[kPinMatchRecord];
  if (match_start < attempt_record + attempt_span) {
    record_start = attempt_record;
    record_number = attempt_number;
  } else if (match_start >= rb->pinned[kPinAcceptedRecord]) {
    record_start = rb->pinned[kPinAcceptedRecord];
    record_number = accepted_number;
  } else {
    locate_record(rb, attempt_record + attempt_span, attempt_number + 1, match_start,
                  &record_start, &record_number);
  }
  return report_keyword_match(set, request, match, record_start, match_start, length,
                              record_number, accepted->expression_number,
                              accepted->sequence_number);
}

}  // namespace vornik
