// The keyword machine: folding. An ignore-case search walks a machine of
// its own: the keywords folded to lower case and inserted again in set
// order, each with the numbers it has in the machine as built (a keyword
// equal to an earlier one after folding ends at that one's node and keeps
// the earlier numbers). It is made at the first such search and kept with
// the machine, like the final links that every search needs.
#include <algorithm>
#include <vector>

#include "common/ascii_case.h"
#include "keyword/keyword_internal.h"
#include "keyword/keyword_set.h"

namespace vornik {

namespace {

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
  folded->root = new_keyword_node(folded, 0);
  folded->root->failure_link = folded->root;
  std::vector<uint8_t> text;
  for (size_t i : finals) {
    text.clear();
    for (size_t at = i; at != 0; at = order[at].parent) text.push_back(ascii_lower(order[at].byte));
    std::reverse(text.begin(), text.end());
    insert_keyword(folded, text.data(), text.size(), order[i].node->expression_number,
                   order[i].node->sequence_number);
  }
  link_machine(folded);
  return folded;
}

}  // namespace

KeywordMachine* searched_machine(KeywordMachine* machine, bool ignore_case) {
  if (!machine->final_links_made) make_final_links(machine);
  if (!ignore_case) return machine;
  if (!machine->folded_made) {
    machine->folded_made = true;
    if (machine->root) machine->folded = make_folded_machine(machine);
    // Searches with case ignored walk the folded machine; should one with
    // case follow, its table lays the nodes out afresh.
    machine->layout.reset();
  }
  return machine->folded;
}

}  // namespace vornik
