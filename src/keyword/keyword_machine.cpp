// The keyword machine: building (trie in insertion edge order, failure links
// breadth first) and the search of engine type 2 (see keyword_engine.h).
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
#include <vector>

#include "input/record_buffer.h"
#include "keyword/keyword_engine.h"
#include "keyword/keyword_internal.h"
#include "keyword/keyword_set.h"
#include "patterns/compile_error.h"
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
  // Most failure chains end at the root, which has the most edges: its
  // children are looked up by byte.
  KeywordNode* at_root[256];
  std::fill(at_root, at_root + 256, root);
  std::vector<KeywordNode*> level;
  for (auto it = root->edges.rbegin(); it != root->edges.rend(); ++it) at_root[it->byte] = it->child;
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
        while (!(target = f == root ? at_root[edge.byte] : find_child(f, edge.byte, false, root))) f = f->failure_link;
        edge.child->failure_link = target;
        next_level.push_back(edge.child);
      }
    }
    level.swap(next_level);
  }
}

// Breadth first along the edges, so that a node's failure node (always
// shallower) has its final link before the node itself.
void make_final_links(KeywordMachine* machine) {
  machine->final_links_made = true;
  KeywordNode* root = machine->root;
  if (!root) return;
  root->final_link = nullptr;
  std::vector<KeywordNode*> order{root};
  for (size_t i = 0; i < order.size(); ++i) {
    for (const KeywordEdge& edge : order[i]->edges) {
      KeywordNode* child = edge.child;
      if (!child || child == root) continue;
      KeywordNode* f = child->failure_link;
      if (!f || f == root) child->final_link = nullptr;
      else child->final_link = f->expression_number != 0 ? f : f->final_link;
      order.push_back(child);
      if (order.size() > machine->nodes.size()) return;  // not a tree
    }
  }
}

// The keywords of `machine` folded to lower case, inserted in set order
// (sequence numbers), with the numbers they have in `machine`.
KeywordMachine* make_folded_machine(const KeywordMachine* machine) {
  struct Reached {
    const KeywordNode* node;
    size_t parent;
    uint8_t byte;
  };
  const KeywordNode* root = machine->root;
  std::vector<Reached> order{{root, 0, 0}};
  std::vector<uint8_t> seen(machine->nodes.size(), 0);
  for (size_t i = 0; i < order.size(); ++i) {
    for (const KeywordEdge& edge : order[i].node->edges) {
      const KeywordNode* child = edge.child;
      if (!child || child == root || child->node_number >= seen.size() || seen[child->node_number])
        continue;
      seen[child->node_number] = 1;
      order.push_back({child, i, edge.byte});
    }
  }
  std::vector<size_t> finals;
  for (size_t i = 1; i < order.size(); ++i)
    if (order[i].node->expression_number != 0) finals.push_back(i);
  std::stable_sort(finals.begin(), finals.end(), [&](size_t a, size_t b) {
    return order[a].node->sequence_number < order[b].node->sequence_number;
  });
  auto* folded = new KeywordMachine;
  folded->pattern_count = machine->pattern_count;
  folded->root = new_node(folded, 0);
  folded->root->failure_link = folded->root;
  std::vector<uint8_t> text;
  for (size_t i : finals) {
    text.clear();
    for (size_t at = i; at != 0; at = order[at].parent) text.push_back(fold_lower(order[at].byte));
    std::reverse(text.begin(), text.end());
    insert_keyword(folded, text.data(), text.size(), order[i].node->expression_number,
                   order[i].node->sequence_number);
  }
  link_failures(folded->root);
  make_final_links(folded);
  return folded;
}

}  // namespace

KeywordMachine* build_keyword_machine(PatternTextSource& source, uint32_t pattern_count,
                                      std::vector<uint8_t>& has_tags,
                                      std::vector<TagTable>& tag_tables, CompileError* error) {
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
                                          expression_number, error);
    if (error->status != kCompileOk) {
      delete machine;
      return nullptr;
    }
    insert_keyword(machine, body, length, expression_number, k);
  }
  link_failures(machine->root);
  if (!machine->root) {
    delete machine;
    return nullptr;
  }
  make_final_links(machine);
  return machine;
}

KeywordMachine* searched_machine(KeywordMachine* machine, bool ignore_case) {
  if (!machine->final_links_made) make_final_links(machine);
  if (!ignore_case) return machine;
  if (!machine->folded_made) {
    machine->folded_made = true;
    if (machine->root) machine->folded = make_folded_machine(machine);
  }
  return machine->folded;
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

size_t keyword_table_limit = size_t{1} << 20;

void release_keyword_table(KeywordTable* table) { delete table; }

namespace {

// The child the search's lookup finds: the first edge in insertion order
// whose byte equals `byte` (case folded when ignoring case); nullptr when
// none does.
KeywordNode* edge_child(const KeywordNode* node, uint8_t byte, bool ignore_case) {
  for (const KeywordEdge& edge : node->edges)
    if (ignore_case ? fold_lower(edge.byte) == fold_lower(byte) : edge.byte == byte)
      return edge.child;
  return nullptr;
}

// Builds the table, or returns nullptr when the machine is not a trie whose
// failure links lead to shallower nodes (a compiled file may describe any
// shape) or the table would exceed the limit.
KeywordTable* make_keyword_table(const KeywordMachine* machine, bool ignore_case) {
  const KeywordNode* root = machine->root;
  const size_t n = machine->nodes.size();
  if (!root || n == 0 || root->node_number >= n || machine->nodes[root->node_number] != root)
    return nullptr;
  // Breadth-first order from the root: every node once, depths as the
  // edges give them.
  std::vector<const KeywordNode*> order{root};
  std::vector<uint8_t> seen(n, 0);
  seen[root->node_number] = 1;
  if (root->depth != 0) return nullptr;
  for (size_t i = 0; i < order.size(); ++i) {
    for (const KeywordEdge& edge : order[i]->edges) {
      const KeywordNode* child = edge.child;
      if (!child || child->node_number >= n || machine->nodes[child->node_number] != child ||
          seen[child->node_number] || child->depth != order[i]->depth + 1)
        return nullptr;
      seen[child->node_number] = 1;
      order.push_back(child);
    }
  }
  for (size_t i = 1; i < order.size(); ++i) {
    const KeywordNode* f = order[i]->failure_link;
    if (!f || f->node_number >= n || !seen[f->node_number] || machine->nodes[f->node_number] != f ||
        f->depth >= order[i]->depth)
      return nullptr;
  }

  auto* table = new KeywordTable;
  // Classes: one per edge byte (per folded byte when ignoring case); class
  // 0 holds the bytes of no edge.
  uint8_t representative[256] = {};
  uint32_t classes = 1;
  for (const KeywordNode* node : order) {
    for (const KeywordEdge& edge : node->edges) {
      const uint8_t key = ignore_case ? fold_lower(edge.byte) : edge.byte;
      if (table->byte_class[key] != 0) continue;
      if (classes == 256) {  // every byte value has an edge: no class is left over
        delete table;
        return nullptr;
      }
      representative[classes] = key;
      table->byte_class[key] = static_cast<uint8_t>(classes);
      ++classes;
    }
  }
  if (ignore_case)
    for (int b = 'A'; b <= 'Z'; ++b) table->byte_class[b] = table->byte_class[fold_lower(static_cast<uint8_t>(b))];
  uint32_t shift = 0;
  while ((uint32_t{1} << shift) < classes) ++shift;
  const size_t width = size_t{1} << shift;
  const size_t rows = order.size();
  if (rows * width > keyword_table_limit || (static_cast<uint64_t>(rows) << shift << 2) > 0xFFFFFFFFu) {
    delete table;
    return nullptr;
  }
  // Rows in two runs, so that one comparison tells the search whether a
  // keyword ends at the target: the nodes at which none does, then the rest.
  auto output = [root](const KeywordNode* node) -> KeywordNode* {
    if (node == root) return nullptr;
    return node->expression_number != 0 ? const_cast<KeywordNode*>(node) : node->final_link;
  };
  std::vector<uint32_t> index_of(n, 0);
  auto place = [&](bool with_output) {
    for (const KeywordNode* node : order) {
      if ((output(node) != nullptr) != with_output) continue;
      index_of[node->node_number] = static_cast<uint32_t>(table->node_at.size());
      table->node_at.push_back(const_cast<KeywordNode*>(node));
      table->depth_at.push_back(node->depth);
      table->output_at.push_back(output(node));
    }
  };
  // Row values are byte offsets into `next` (index << class_shift << 2),
  // so that the search adds the class offset without scaling.
  const uint32_t value_shift = shift + 2;
  place(false);
  table->output_from = static_cast<uint32_t>(table->node_at.size()) << value_shift;
  place(true);
  table->class_shift = shift;
  table->root_row = index_of[root->node_number] << value_shift;
  for (int b = 0; b < 256; ++b) table->class_offset[b] = static_cast<uint16_t>(table->byte_class[b] * 4);
  table->next.assign(rows * width, table->root_row);
  // Breadth first, so that a node's failure node (shallower) has its row
  // before the node's own.
  for (const KeywordNode* node : order) {
    const size_t row = static_cast<size_t>(index_of[node->node_number]) << shift;
    const size_t failure_row =
        node == root ? 0 : static_cast<size_t>(index_of[node->failure_link->node_number]) << shift;
    for (uint32_t c = 0; c < classes; ++c) {
      const KeywordNode* to = c == 0 ? nullptr : edge_child(node, representative[c], ignore_case);
      if (to) table->next[row + c] = index_of[to->node_number] << value_shift;
      else table->next[row + c] = node == root ? table->root_row : table->next[failure_row + c];
    }
  }
  return table;
}

}  // namespace

const KeywordTable* keyword_table(KeywordMachine* machine, bool ignore_case) {
  const int i = ignore_case ? 1 : 0;
  if (!machine->tables_made[i]) {
    machine->tables_made[i] = true;
    const KeywordMachine* searched = searched_machine(machine, ignore_case);
    machine->tables[i] = searched ? make_keyword_table(searched, ignore_case) : nullptr;
  }
  return machine->tables[i];
}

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
  KeywordNode* accepted = nullptr;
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
  auto accept = [&](KeywordNode* node, size_t last, size_t start) {
    if (!anchored) anchor_here(start);
    accepted = node;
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
  bool leaves_root[256] = {};
  for (const KeywordEdge& edge : root->edges) {
    if (table) break;
    leaves_root[edge.byte] = true;
    if (ignore_case) {
      leaves_root[fold_lower(edge.byte)] = true;
      leaves_root[fold_upper(edge.byte)] = true;
    }
  }

  const uint8_t* next = table ? reinterpret_cast<const uint8_t*>(table->next.data()) : nullptr;
  const uint16_t* class_offset = table ? table->class_offset : nullptr;
  const uint32_t shift = table ? table->class_shift + 2 : 0;  // row value to table index
  const uint32_t root_row = table ? table->root_row : 0;
  const uint32_t output_from = table ? table->output_from : 0;
  uint32_t row = root_row;  // the table row of v

  size_t end = rb->rec_end_with_term();
  const uint8_t* buf = rb->buf;
  for (;;) {
    while (table && p < end) {
      // The table walk makes the same moves as the edge walk below, one
      // lookup per byte.
      uint32_t e = 0;
      if (!accepted) {
        while (p < end) {
          e = *reinterpret_cast<const uint32_t*>(next + class_offset[buf[p]] + row);
          if (e >= output_from) break;
          row = e;
          ++p;
        }
        if (p == end) break;
        row = e;
        KeywordNode* found = table->output_at[e >> shift];
        accept(found, p, p + 1 - found->depth);
        if (!longest) goto done;
        ++p;
      } else {
        while (p < end) {
          e = *reinterpret_cast<const uint32_t*>(next + class_offset[buf[p]] + row);
          // The text the target spells starts after the accepted keyword's
          // start: nothing that ends later can start as early.
          if (p + 1 > accepted_start + table->depth_at[e >> shift]) goto done;
          row = e;
          if (e >= output_from) {
            KeywordNode* found = table->output_at[e >> shift];
            const size_t start = p + 1 - found->depth;
            if (start <= accepted_start) accept(found, p, start);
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
          if (!accepted || start <= accepted_start) accept(found, p, start);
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
      const size_t spelled = table ? table->depth_at[row >> shift] : v->depth;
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
    if (accepted) accepted_start = rb->pinned[kPinAcceptedEnd] + 1 - accepted->depth;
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
                              record_number, accepted->expression_number,
                              accepted->sequence_number);
}

}  // namespace vornik
