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

// A megabyte of rows (at 32-bit entries) stays in a core's second-level
// cache; the nodes below them cost a record read each, which the rows of a
// larger table, missing that cache, cost as well.
size_t keyword_table_limit = size_t{1} << 18;

void release_keyword_table(KeywordTable* table) { delete table; }

namespace {

// The layout of a machine that brings none (read from a compiled file),
// or false when it is not a trie whose failure links lead to shallower
// nodes (a compiled file may describe any shape).
bool lay_out_checked(const KeywordMachine* machine, KeywordLayout* layout) {
  const KeywordNode* root = machine->root;
  const size_t n = machine->nodes.size();
  if (!root || n == 0 || root->node_number >= n || machine->nodes[root->node_number] != root ||
      root->depth != 0)
    return false;
  constexpr uint32_t kUnseen = 0xFFFFFFFFu;
  std::vector<uint32_t> position_of(n, kUnseen);
  position_of[root->node_number] = 0;
  layout->order.push_back(const_cast<KeywordNode*>(root));
  layout->byte_of.push_back(0);
  layout->depth.push_back(0);
  layout->expression.push_back(root->expression_number);
  layout->sequence.push_back(root->sequence_number);
  for (size_t i = 0; i < layout->order.size(); ++i) {
    layout->first_child.push_back(static_cast<uint32_t>(layout->order.size()));
    for (const KeywordEdge& edge : layout->order[i]->edges) {
      KeywordNode* child = edge.child;
      if (!child || child->node_number >= n || machine->nodes[child->node_number] != child ||
          position_of[child->node_number] != kUnseen || child->depth != layout->depth[i] + 1)
        return false;
      position_of[child->node_number] = static_cast<uint32_t>(layout->order.size());
      layout->order.push_back(child);
      layout->byte_of.push_back(edge.byte);
      layout->depth.push_back(child->depth);
      layout->expression.push_back(child->expression_number);
      layout->sequence.push_back(child->sequence_number);
    }
  }
  const size_t nodes = layout->order.size();
  layout->first_child.push_back(static_cast<uint32_t>(nodes));
  layout->failure.assign(nodes, 0);
  layout->output.assign(nodes, 0);
  // Breadth first, so that a failure node (shallower) has its output first.
  std::vector<uint32_t> final_of(nodes, 0);
  for (size_t i = 1; i < nodes; ++i) {
    const KeywordNode* f = layout->order[i]->failure_link;
    if (!f || f->node_number >= n || machine->nodes[f->node_number] != f ||
        position_of[f->node_number] == kUnseen || f->depth >= layout->depth[i])
      return false;
    const uint32_t fp = position_of[f->node_number];
    layout->failure[i] = fp;
    final_of[i] = fp != 0 && layout->expression[fp] != 0 ? fp : final_of[fp];
    layout->output[i] = layout->expression[i] != 0 ? static_cast<uint32_t>(i) : final_of[i];
  }
  return true;
}

// Builds the table, or returns nullptr when the machine is malformed (see
// above) or the table would exceed the limit. Works from the layout alone:
// the nodes themselves are only named.
KeywordTable* make_keyword_table(const KeywordMachine* machine, bool ignore_case) {
  KeywordLayout checked;
  const KeywordLayout* layout = machine->layout.get();
  if (!layout) {
    if (!lay_out_checked(machine, &checked)) return nullptr;
    layout = &checked;
  }
  const std::vector<uint32_t>& first_child = layout->first_child;
  const std::vector<uint8_t>& byte_of = layout->byte_of;
  const std::vector<uint32_t>& failure = layout->failure;
  const std::vector<uint32_t>& output = layout->output;
  const std::vector<uint32_t>& depth = layout->depth;
  const size_t nodes = layout->order.size();

  auto* table = new KeywordTable;
  // Classes: one per edge byte (per folded byte when ignoring case), in the
  // order the edges come breadth first; class 0 holds the bytes of no edge.
  uint32_t classes = 1;
  for (size_t j = 1; j < nodes; ++j) {
    const uint8_t key = ignore_case ? ascii_lower(byte_of[j]) : byte_of[j];
    if (table->byte_class[key] != 0) continue;
    if (classes == 256) {  // every byte value has an edge: no class is left over
      delete table;
      return nullptr;
    }
    table->byte_class[key] = static_cast<uint8_t>(classes);
    ++classes;
  }
  if (ignore_case)
    for (int b = 'A'; b <= 'Z'; ++b) table->byte_class[b] = table->byte_class[ascii_lower(static_cast<uint8_t>(b))];
  uint32_t shift = 0;
  while ((uint32_t{1} << shift) < classes) ++shift;
  const size_t width = size_t{1} << shift;
  // Rows for the nodes nearest the root, as many as the limit allows.
  const size_t rows = std::min(nodes, keyword_table_limit / width);
  if (rows == 0 || (static_cast<uint64_t>(rows) << shift << 2) > 0xFFFFFFFFu) {
    delete table;
    return nullptr;
  }
  table->node_at.reserve(nodes);
  table->depths_at.reserve(rows);
  // Rows in two runs, so that one comparison tells the search whether a
  // keyword ends at the target: the nodes at which none does, then the rest.
  std::vector<uint32_t> index_at(nodes, 0);  // by position
  auto depths_of = [&](size_t i) -> KeywordTable::Depths {
    const uint32_t o = output[i];
    return {depth[i], o ? depth[o] : 0, o ? layout->expression[o] : 0, o ? layout->sequence[o] : 0};
  };
  auto add = [&](size_t i) {
    table->node_at.push_back(layout->order[i]);
    if (i < rows) table->depths_at.push_back(depths_of(i));
  };
  auto place = [&](bool with_output) {
    for (size_t i = 0; i < rows; ++i) {
      if ((output[i] != 0) != with_output) continue;
      index_at[i] = static_cast<uint32_t>(table->node_at.size());
      add(i);
    }
  };
  // Row values are byte offsets into `next` (index << class_shift << 2),
  // so that the search adds the class offset without scaling.
  const uint32_t value_shift = shift + 2;
  place(false);
  table->output_from = static_cast<uint32_t>(table->node_at.size()) << value_shift;
  place(true);
  table->row_spelled.resize(rows);
  for (size_t i = 0; i < rows; ++i) table->row_spelled[index_at[i]] = depth[i];
  const uint32_t compact_from = static_cast<uint32_t>(rows) << value_shift;
  table->compact_from = rows < nodes ? compact_from : 0xFFFFFFFFu;
  table->compact_nodes = nodes - rows;
  // The compact nodes keep the table index of their position (the rows
  // fill the places before) and the first edge of each class, as the
  // lookup takes it. Their records are laid out depth first: every compact
  // node below a row starts a subtree of compact nodes, whose records
  // follow one another in the order a walk down the trie visits them.
  // `value_at` is the value of every position: a row's, or its record's.
  std::vector<uint32_t> value_at(nodes, 0);
  for (size_t i = 0; i < rows; ++i) value_at[i] = index_at[i] << value_shift;
  std::vector<uint32_t> kept_edges;  // per compact node, its edges of distinct classes
  std::vector<uint32_t> edges_from(nodes - rows + 1, 0);
  auto class_of = [&](uint32_t j) { return table->byte_class[ignore_case ? ascii_lower(byte_of[j]) : byte_of[j]]; };
  for (size_t i = rows; i < nodes; ++i) {
    index_at[i] = static_cast<uint32_t>(i);
    add(i);
    const size_t from = kept_edges.size();
    for (uint32_t j = first_child[i]; j < first_child[i + 1]; ++j) {
      bool taken = false;
      for (size_t k = from; k < kept_edges.size(); ++k) taken = taken || class_of(kept_edges[k]) == class_of(j);
      if (!taken) kept_edges.push_back(j);
    }
    edges_from[i - rows + 1] = static_cast<uint32_t>(kept_edges.size());
  }
  std::vector<uint32_t> record_order;  // positions, depth first
  record_order.reserve(nodes - rows);
  {
    std::vector<uint8_t> placed(nodes - rows, 0);
    std::vector<uint32_t> stack;
    for (size_t i = rows; i < nodes; ++i) {
      if (placed[i - rows]) continue;
      stack.push_back(static_cast<uint32_t>(i));
      while (!stack.empty()) {
        const uint32_t v = stack.back();
        stack.pop_back();
        placed[v - rows] = 1;
        record_order.push_back(v);
        // Pushed last to first, so that the first child comes next.
        for (uint32_t k = edges_from[v - rows + 1]; k-- > edges_from[v - rows];) stack.push_back(kept_edges[k]);
      }
    }
  }
  // Every record's place, then its words (its targets may lie on either
  // side of it).
  uint64_t words = 0;
  for (uint32_t v : record_order) {
    const uint64_t n = edges_from[v - rows + 1] - edges_from[v - rows];
    value_at[v] = static_cast<uint32_t>(compact_from + 4 * words);
    words += KeywordTable::kOutputWords + (output[v] != 0 ? 3 : 0) + (n + 3) / 4 + n;
    if (compact_from + 4 * words > 0xFFFFFFF0u) {
      delete table;
      return nullptr;
    }
  }
  // A compact target at which a keyword ends says so in its low bit.
  auto target_value = [&](uint32_t position) {
    const uint32_t value = value_at[position];
    return value >= compact_from && output[position] != 0 ? value | kCompactOutput : value;
  };
  table->compact.assign(static_cast<size_t>(words), 0);
  for (uint32_t v : record_order) {
    uint32_t* r = table->compact.data() + ((value_at[v] - compact_from) >> 2);
    const uint32_t n = edges_from[v - rows + 1] - edges_from[v - rows];
    r[KeywordTable::kFailureWord] = target_value(failure[v]);
    r[KeywordTable::kEdgesWord] = n;
    r[KeywordTable::kSpelledWord] = depth[v];
    if (output[v] != 0) {
      const KeywordTable::Depths d = depths_of(v);
      r[KeywordTable::kOutputWords] = d.output;
      r[KeywordTable::kOutputWords + 1] = d.expression_number;
      r[KeywordTable::kOutputWords + 2] = d.sequence_number;
    }
    uint32_t* words_at = r + KeywordTable::kOutputWords + (output[v] != 0 ? 3 : 0);
    uint8_t* classes = reinterpret_cast<uint8_t*>(words_at);
    uint32_t* targets = words_at + (n + 3) / 4;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t j = kept_edges[edges_from[v - rows] + k];
      classes[k] = class_of(j);
      targets[k] = target_value(j);
    }
  }
  table->class_shift = shift;
  table->root_row = index_at[0] << value_shift;
  for (int b = 0; b < 256; ++b) table->class_offset[b] = static_cast<uint16_t>(table->byte_class[b] * 4);
  table->next.assign(rows * width, table->root_row);
  // Each row starts as its failure node's (shallower, so already made),
  // and its edges then take their classes, the first edge of a class last
  // so that it wins as the lookup's first match does.
  for (size_t i = 0; i < rows; ++i) {
    uint32_t* row = table->next.data() + (static_cast<size_t>(index_at[i]) << shift);
    if (i != 0) {
      const uint32_t* failure_row = table->next.data() + (static_cast<size_t>(index_at[failure[i]]) << shift);
      std::copy(failure_row, failure_row + classes, row);
    }
    for (uint32_t j = first_child[i + 1]; j-- > first_child[i];) row[class_of(j)] = target_value(j);
  }
  return table;
}

}  // namespace

const KeywordTable* keyword_table(KeywordMachine* machine, bool ignore_case) {
  const int i = ignore_case ? 1 : 0;
  if (!machine->tables_made[i]) {
    machine->tables_made[i] = true;
    KeywordMachine* searched = searched_machine(machine, ignore_case);
    machine->tables[i] = searched ? make_keyword_table(searched, ignore_case) : nullptr;
    if (searched) searched->layout.reset();  // the table was its one use
  }
  return machine->tables[i];
}

}  // namespace vornik
