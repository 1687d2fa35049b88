// The keyword machine: building. The trie takes each keyword in set order,
// its edges in insertion order; the failure links are made breadth first
// (see keyword_internal.h for the steps, which the folded machine of
// keyword_machine_fold.cpp repeats). The tables, the folding and the search
// live in keyword_machine_table.cpp, keyword_machine_fold.cpp and
// keyword_machine_search.cpp.
#include <algorithm>
#include <vector>

#include "common/compile_error.h"
#include "common/pattern_source.h"
#include "common/work_text.h"
#include "keyword/keyword_engine.h"
#include "keyword/keyword_internal.h"
#include "keyword/keyword_set.h"

namespace vornik {

KeywordNode* new_keyword_node(KeywordMachine* machine, uint32_t depth) {
  auto* node = new KeywordNode;
  node->node_number = static_cast<uint32_t>(machine->nodes.size());
  node->depth = depth;
  machine->nodes.push_back(node);
  return node;
}

void insert_keyword(KeywordMachine* machine, const uint8_t* bytes, size_t length,
                    uint32_t expression_number, uint32_t sequence_number) {
  if (!machine->root) {
    machine->root = new_keyword_node(machine, 0);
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
    KeywordNode* child = new_keyword_node(machine, node->depth + 1);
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

}  // namespace vornik
