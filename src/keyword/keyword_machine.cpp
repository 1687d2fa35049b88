// The keyword machine: building. The trie takes each keyword in set order,
// its edges in insertion order; the failure links are made breadth first
// (see keyword_internal.h for the steps, which the folded machine of
// keyword_machine_fold.cpp repeats). The tables, the folding and the search
// live in keyword_machine_table.cpp, keyword_machine_fold.cpp and
// keyword_machine_search.cpp.
#include <algorithm>
#include <memory>
#include <vector>

#include "common/compile_error.h"
#include "common/pattern_source.h"
#include "common/work_text.h"
#include "keyword/keyword_engine.h"
#include "keyword/keyword_internal.h"
#include "keyword/keyword_set.h"

namespace vornik {

KeywordNode* new_keyword_node(KeywordMachine* machine, uint32_t depth) {
  // Blocks grow with the machine (a set of two keywords takes one small
  // block) up to a size that keeps the unused nodes of the last one few:
  // each is made, and so touched, when its block is.
  constexpr size_t kFirstBlock = 64, kLargestBlock = 1024;
  if (machine->block_left == 0) {
    const size_t size = std::clamp(machine->nodes.size(), kFirstBlock, kLargestBlock);
    machine->node_blocks.push_back(std::make_unique<KeywordNode[]>(size));
    machine->block_next = machine->node_blocks.back().get();
    machine->block_left = size;
  }
  KeywordNode* node = machine->block_next++;
  --machine->block_left;
  node->in_block = true;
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

void link_machine(KeywordMachine* machine) {
  KeywordNode* const root = machine->root;
  if (!root) return;
  // The trie laid out flat in breadth-first order: a node's children follow
  // one another from `first_child` in edge order, with their edge bytes
  // beside them, so that looking a byte up among a failure node's children
  // reads one short run of bytes instead of visiting scattered nodes.
  const size_t n = machine->nodes.size();
  auto layout = std::make_unique<KeywordLayout>();
  std::vector<KeywordNode*>& order = layout->order;
  std::vector<uint32_t>& first_child = layout->first_child;
  std::vector<uint8_t>& byte_of = layout->byte_of;
  std::vector<uint32_t>& depth = layout->depth;
  std::vector<uint8_t> is_final;  // read while the node is at hand
  order.reserve(n);
  first_child.reserve(n + 1);
  byte_of.reserve(n);
  depth.reserve(n);
  is_final.reserve(n);
  order.push_back(root);
  byte_of.push_back(0);
  depth.push_back(0);
  std::vector<uint32_t>& expression = layout->expression;
  std::vector<uint32_t>& sequence = layout->sequence;
  expression.reserve(n);
  sequence.reserve(n);
  // The nodes lie in creation order, which breadth first visits out of
  // order: each node, and then its edges, is asked for a few visits ahead.
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i + 2 * kAhead < order.size()) __builtin_prefetch(order[i + 2 * kAhead]);
    if (i + kAhead < order.size()) __builtin_prefetch(order[i + kAhead]->edges.data());
    first_child.push_back(static_cast<uint32_t>(order.size()));
    const KeywordNode* node = order[i];
    is_final.push_back(node->expression_number != 0);
    expression.push_back(node->expression_number);
    sequence.push_back(node->sequence_number);
    for (const KeywordEdge& edge : node->edges) {
      order.push_back(edge.child);
      byte_of.push_back(edge.byte);
      depth.push_back(depth[i] + 1);
    }
  }
  first_child.push_back(static_cast<uint32_t>(order.size()));
  // Most failure chains end at the root, which has the most edges: its
  // children are looked up by byte (the first edge of a byte wins, as in
  // the lookup along the edges).
  uint32_t at_root[256] = {};
  for (uint32_t j = first_child[1]; j-- > first_child[0];) at_root[byte_of[j]] = j;
  constexpr uint32_t kNone = 0;  // the root is never a final node
  std::vector<uint32_t>& failure = layout->failure;
  failure.assign(order.size(), 0);
  std::vector<uint32_t> final_of(order.size(), kNone);
  for (size_t i = 0; i < order.size(); ++i) {
    for (uint32_t j = first_child[i]; j < first_child[i + 1]; ++j) {
      const uint8_t b = byte_of[j];
      uint32_t target = 0;
      if (i != 0) {
        uint32_t f = failure[i];
        for (;;) {
          if (f == 0) {
            target = at_root[b];
            break;
          }
          uint32_t k = first_child[f];
          const uint32_t k_end = first_child[f + 1];
          while (k < k_end && byte_of[k] != b) ++k;
          if (k < k_end) {
            target = k;
            break;
          }
          f = failure[f];
        }
      }
      failure[j] = target;
      // Breadth first, the failure node (shallower) is done before `j`.
      final_of[j] = target != 0 && is_final[target] ? target : final_of[target];
    }
  }
  root->failure_link = root;
  root->final_link = nullptr;
  for (size_t j = 1; j < order.size(); ++j) {
    if (j + 2 * kAhead < order.size()) __builtin_prefetch(order[j + 2 * kAhead], 1);
    order[j]->failure_link = order[failure[j]];
    order[j]->final_link = final_of[j] == kNone ? nullptr : order[final_of[j]];
  }
  machine->final_links_made = true;
  std::vector<uint32_t>& output = layout->output;
  output.resize(order.size());
  output[0] = kNone;
  for (size_t j = 1; j < order.size(); ++j) output[j] = is_final[j] ? static_cast<uint32_t>(j) : final_of[j];
  machine->layout = std::move(layout);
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
  if (!machine->root) {
    delete machine;
    return nullptr;
  }
  link_machine(machine);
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
