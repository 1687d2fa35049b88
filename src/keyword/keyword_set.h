// The keyword set: the engine object of a keyword pattern set.
//
// One pattern gives a single-keyword record (with a skip table when it is
// longer than 3 bytes); two or more give the keyword machine, a trie with a
// failure link at every node (node 0 is the root; the others are numbered in
// creation order). Tag tables of keyword patterns are fixed by the pattern
// text when it is parsed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/search_types.h"
#include "keyword/pair_search.h"

namespace vornik {

struct SingleKeyword {
  std::string text;  // the decoded keyword
  uint32_t length = 0;
  uint32_t expression_number = 0;
  std::vector<uint32_t> skip_table;  // 256 entries when length > 3, else empty
  // Derived at the first search, never stored: the finders of the keyword
  // with case [0] and with case ignored [1].
  PairFinder finder[2];
  bool finder_made[2] = {false, false};
};

struct KeywordNode;

struct KeywordEdge {
  uint8_t byte = 0;
  KeywordNode* child = nullptr;
};

struct KeywordNode {
  uint32_t node_number = 0;
  uint32_t sequence_number = 0;
  uint32_t expression_number = 0;  // nonzero marks a final node
  std::vector<KeywordEdge> edges;  // in the order they were added
  KeywordNode* failure_link = nullptr;
  uint32_t depth = 0;  // length of the keyword that ends here
  // Made in one of its machine's node blocks (released with them), not on
  // its own.
  bool in_block = false;
  // The nearest final node on the failure chain (the root excluded): the
  // longest shorter keyword that ends with this node's text. Derived at the
  // first search, never stored.
  KeywordNode* final_link = nullptr;
};

struct KeywordTable;
struct KeywordStarts;

// The trie laid out flat in breadth-first order (position 0 is the root):
// the children of the node at position i hold the positions from
// first_child[i] to first_child[i + 1] - 1 in edge order, byte_of[j] being
// the byte of the edge to j. Failure and output name positions; output is
// the longest keyword ending with the node's text (0 when none does).
struct KeywordLayout {
  std::vector<KeywordNode*> order;
  std::vector<uint32_t> first_child;  // one more than the nodes
  std::vector<uint8_t> byte_of;
  std::vector<uint32_t> depth;
  std::vector<uint32_t> expression;  // the node's numbers, 0 where no keyword ends
  std::vector<uint32_t> sequence;
  std::vector<uint32_t> failure;
  std::vector<uint32_t> output;
};

struct KeywordMachine {
  uint32_t pattern_count = 0;
  KeywordNode* root = nullptr;
  std::vector<KeywordNode*> nodes;  // indexed by node number; owns the nodes
  // The nodes a build makes, taken from blocks in creation order so that
  // walks along the trie read neighbouring memory and a build of many
  // thousand nodes makes few allocations.
  std::vector<std::unique_ptr<KeywordNode[]>> node_blocks;
  KeywordNode* block_next = nullptr;  // the next free node of the last block
  size_t block_left = 0;
  // Made with the links when the machine is built, so that its table need
  // not walk the nodes again; released once the table is made. A machine
  // read from a compiled file has none.
  std::unique_ptr<KeywordLayout> layout;
  // The dense transition tables derived from the trie and the failure
  // links, made at the first search: [0] with case, [1] with case ignored.
  // `tables_made[i]` is set once the attempt was made (a machine too large
  // or malformed for a table keeps none and is searched along its edges).
  KeywordTable* tables[2] = {nullptr, nullptr};
  bool tables_made[2] = {false, false};
  // Derived at the first search, never stored: `final_link` of every node,
  // and the machine that ignore-case searches use (the keywords folded to
  // lower case, so that keywords told apart only by case keep their own
  // paths; a keyword equal to an earlier one after folding keeps none).
  bool final_links_made = false;
  KeywordMachine* folded = nullptr;
  bool folded_made = false;
  // Derived at the first search, never stored: the keywords searched
  // together, where that passes the data faster than the machine does;
  // [0] with case, [1] with case ignored (see keyword_starts).
  KeywordStarts* starts[2] = {nullptr, nullptr};
  bool starts_made[2] = {false, false};
  ~KeywordMachine();
};

struct KeywordSet {
  uint32_t pattern_count = 0;
  SingleKeyword* single = nullptr;     // pattern count 0 or 1
  KeywordMachine* machine = nullptr;   // pattern count 2 or more
  std::vector<TagTable> tag_tables;    // present when has_tag_tables
  std::vector<uint8_t> has_tags;
  bool has_tag_tables = false;
};

void release_keyword_set(KeywordSet* set);

}  // namespace vornik
