// The keyword machine: the dense table (see `KeywordTable` in
// keyword_internal.h). Made from the searched machine of a case mode at its
// first search, when the machine is a well-formed trie and the table stays
// within `keyword_table_limit`; the search then makes one lookup per byte
// with every failure link already followed. A machine without a table is
// searched along its edges, with the same result.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/ascii_case.h"
#include "keyword/keyword_internal.h"
#include "keyword/keyword_set.h"

namespace vornik {

size_t keyword_table_limit = size_t{1} << 20;

void release_keyword_table(KeywordTable* table) { delete table; }

namespace {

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
  // Where each node's children begin in the order: they follow one another
  // there in edge order, so the table need not visit a child to place it.
  std::vector<uint32_t> first_child;
  first_child.reserve(n);
  std::vector<uint8_t> seen(n, 0);
  seen[root->node_number] = 1;
  if (root->depth != 0) return nullptr;
  for (size_t i = 0; i < order.size(); ++i) {
    first_child.push_back(static_cast<uint32_t>(order.size()));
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
  uint32_t classes = 1;
  for (const KeywordNode* node : order) {
    for (const KeywordEdge& edge : node->edges) {
      const uint8_t key = ignore_case ? ascii_lower(edge.byte) : edge.byte;
      if (table->byte_class[key] != 0) continue;
      if (classes == 256) {  // every byte value has an edge: no class is left over
        delete table;
        return nullptr;
      }
      table->byte_class[key] = static_cast<uint8_t>(classes);
      ++classes;
    }
  }
  if (ignore_case)
    for (int b = 'A'; b <= 'Z'; ++b) table->byte_class[b] = table->byte_class[ascii_lower(static_cast<uint8_t>(b))];
  uint32_t shift = 0;
  while ((uint32_t{1} << shift) < classes) ++shift;
  const size_t width = size_t{1} << shift;
  const size_t nodes = order.size();
  // Rows for the nodes nearest the root, as many as the limit allows.
  const size_t rows = std::min(nodes, keyword_table_limit / width);
  if (rows == 0 || (static_cast<uint64_t>(nodes) << shift << 2) > 0xFFFFFFFFu) {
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
  std::vector<uint32_t> index_at(nodes, 0);  // by position in the order
  auto place = [&](bool with_output) {
    for (size_t i = 0; i < rows; ++i) {
      const KeywordNode* node = order[i];
      if ((output(node) != nullptr) != with_output) continue;
      index_at[i] = static_cast<uint32_t>(table->node_at.size());
      index_of[node->node_number] = index_at[i];
      table->node_at.push_back(const_cast<KeywordNode*>(node));
      table->output_at.push_back(output(node));
      table->depths_at.push_back({node->depth, output(node) ? output(node)->depth : 0});
    }
  };
  // Row values are byte offsets into `next` (index << class_shift << 2),
  // so that the search adds the class offset without scaling.
  const uint32_t value_shift = shift + 2;
  place(false);
  table->output_from = static_cast<uint32_t>(table->node_at.size()) << value_shift;
  place(true);
  table->compact_from = rows < nodes ? static_cast<uint32_t>(rows) << value_shift : 0xFFFFFFFFu;
  // The compact nodes, in one pass over them: each takes the table index
  // of its place in the order (the rows fill the places before), keeps the
  // first edge of each class, as the lookup takes it, and its failure
  // target (shallower, so placed already).
  table->compact_edges_from.push_back(0);
  for (size_t i = rows; i < nodes; ++i) {
    const KeywordNode* node = order[i];
    index_at[i] = static_cast<uint32_t>(i);
    index_of[node->node_number] = index_at[i];
    table->node_at.push_back(const_cast<KeywordNode*>(node));
    table->output_at.push_back(output(node));
    table->depths_at.push_back({node->depth, output(node) ? output(node)->depth : 0});
    const size_t from = table->compact_class.size();
    for (size_t k = 0; k < node->edges.size(); ++k) {
      const uint8_t b = node->edges[k].byte;
      const uint8_t c = table->byte_class[ignore_case ? ascii_lower(b) : b];
      bool taken = false;
      for (size_t j = from; j < table->compact_class.size(); ++j) taken = taken || table->compact_class[j] == c;
      if (taken) continue;
      table->compact_class.push_back(c);
      table->compact_target.push_back((first_child[i] + static_cast<uint32_t>(k)) << value_shift);
    }
    table->compact_edges_from.push_back(static_cast<uint32_t>(table->compact_class.size()));
    table->compact_failure.push_back(index_of[node->failure_link->node_number] << value_shift);
  }
  // A compact target at which a keyword ends says so in its low bit.
  for (uint32_t& t : table->compact_target)
    if (table->output_at[t >> value_shift]) t |= kCompactOutput;
  for (uint32_t& t : table->compact_failure)
    if (t >= table->compact_from && table->output_at[t >> value_shift]) t |= kCompactOutput;
  table->class_shift = shift;
  table->root_row = index_of[root->node_number] << value_shift;
  for (int b = 0; b < 256; ++b) table->class_offset[b] = static_cast<uint16_t>(table->byte_class[b] * 4);
  table->next.assign(rows * width, table->root_row);
  // Each row starts as its failure node's (shallower, so already made),
  // and its edges then take their classes, the first edge of a class last
  // so that it wins as the lookup's first match does.
  for (size_t i = 0; i < rows; ++i) {
    const KeywordNode* node = order[i];
    uint32_t* row = table->next.data() + (static_cast<size_t>(index_at[i]) << shift);
    if (node != root) {
      const uint32_t* failure_row =
          table->next.data() + (static_cast<size_t>(index_of[node->failure_link->node_number]) << shift);
      std::copy(failure_row, failure_row + classes, row);
    }
    for (size_t k = node->edges.size(); k-- > 0;) {
      const KeywordEdge& edge = node->edges[k];
      uint32_t target = index_at[first_child[i] + k] << value_shift;
      if (target >= table->compact_from && table->output_at[target >> value_shift]) target |= kCompactOutput;
      row[table->byte_class[ignore_case ? ascii_lower(edge.byte) : edge.byte]] = target;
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

}  // namespace vornik
