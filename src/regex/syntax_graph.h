// The syntax graph that the expression parser builds and the automaton
// construction consumes: a Thompson-style network of small nodes, one per
// atom, plus epsilon nodes for alternation, grouping and closures.
//
// Nodes, class texts and tag lists are owned by a SyntaxGraph for the length
// of one compilation; the class texts and tag lists are handed over to the
// expression set, which outlives the graph. A set built on demand keeps the
// whole graph instead, as its states are made from it during the search. Node numbers are unique within
// one compilation and dense from 1; the construction identifies state sets
// by them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/compile_error.h"
#include "regex/expression_set.h"

namespace vornik {

struct SyntaxNode {
  uint32_t number = 0;
  uint32_t expression_number = 0;  // final nodes only
  uint32_t sequence_number = 0;    // final nodes only; nonzero = accepting
  uint32_t kind = kNodeEmpty;
  uint32_t second_kind = kEdgeNone;
  int32_t look_ahead = 0;
  TagList* start_tags = nullptr;
  TagList* end_tags = nullptr;
  uint8_t literal = 0;
  const std::string* class_text = nullptr;
  SyntaxNode* next = nullptr;
  SyntaxNode* second = nullptr;
};

struct SyntaxGraph {
  uint32_t node_counter = 1;  // the next node number
  // A deque: nodes keep their place as the graph grows, and come from a few
  // large blocks rather than one allocation each.
  std::deque<SyntaxNode> nodes;
  std::vector<std::unique_ptr<std::string>> class_texts;
  std::vector<std::unique_ptr<TagList>> tag_lists;

  SyntaxNode* make_node() {
    SyntaxNode* n = &nodes.emplace_back();
    n->number = node_counter++;
    return n;
  }
  // Gives back the number of a node made just before and not linked.
  void release_last_node(SyntaxNode* n) {
    if (!nodes.empty() && &nodes.back() == n && n->number + 1 == node_counter) {
      nodes.pop_back();
      --node_counter;
    }
  }
  TagList* make_tag_list() {
    tag_lists.push_back(std::make_unique<TagList>());
    return tag_lists.back().get();
  }
  const std::string* make_class_text(std::string text) {
    class_texts.push_back(std::make_unique<std::string>(std::move(text)));
    return class_texts.back().get();
  }
};

// Builds the automaton of the graph under `root` into `set` (its states and
// anchored flag). Class texts and tag lists stay owned by the graph; the
// caller moves them into the set.
// `fold`: the graph is of case-folded expressions, searched with case
// ignored (the scanner tests each byte lower-cased).
// kCompileNoMemory when the construction outgrew its budget (`budget`
// bytes when nonzero and below the construction budget): `set` is then
// partly built, fit only to be released.
CompileStatus build_automaton(SyntaxNode* root, uint32_t node_count, ExpressionSet* set,
                              bool fold = false, size_t budget = 0);

class AutomatonBuilder;
class NodeSetAutomaton;

// The construction on demand: the same states and transitions as
// `build_automaton`, each state's transitions built only when asked for
// (the states they lead to are created, unexpanded). State numbers follow
// the order of creation, so they differ from the full construction's; a
// state is the same state when its node numbers are. The graph must outlive
// it.
//
// As the search's automaton, its states are a cache: `enter` builds a
// state's transitions, and when what is built has grown past the cache
// limit it first drops every state but the start state and the one
// entered, so the state the scan stands in stays valid (as its new copy).
class LazyAutomaton {
 public:
  LazyAutomaton(SyntaxNode* root, uint32_t node_count, ExpressionSet* set, bool fold = false);
  ~LazyAutomaton();
  LazyAutomaton(const LazyAutomaton&) = delete;
  LazyAutomaton& operator=(const LazyAutomaton&) = delete;
  // Builds the transitions of `st` unless built; false once the
  // construction outgrew its budget.
  bool expand(const State* st);
  bool expanded(const State* st) const;
  // The sorted node numbers of the state's set.
  const std::vector<uint32_t>& node_numbers(const State* st) const;
  size_t memory() const;  // the construction's estimate, in bytes

  // `st` with its transitions built: `st` itself, or after the cache was
  // cleared its new copy (state 2; the start state keeps its place).
  State* enter(State* st);
  void set_cache_limit(size_t bytes);
  // Times a cache was cleared: the full states' or the compact automaton's.
  uint64_t resets() const;
  // The most states held at once: bounds a walk that revisits states
  // without moving on.
  size_t most_states() const { return most_states_; }

  // The compact automaton the scan walks between the points where it needs
  // full states (made on first use; nullptr when the graph is beyond it),
  // and its cache, half as large again as the full states' limit.
  NodeSetAutomaton* compact();
  // The full state of a compact state's node set, reached with that
  // accepting expression, with its transitions built (as `enter`), or
  // without them (its copy after making room, as `enter`), for a state
  // that only the compact walk will step from: it must `enter` it before
  // it leaves it to the full walk.
  State* materialize(const uint64_t* bits, uint32_t expression_number, uint32_t sequence_number,
                     bool with_transitions = true);
  // A state without transitions: where the compact walk found that no
  // transition takes the byte, it stands for the state it stood in.
  State* dead_end() { return &dead_end_; }
  // Changes whenever the full states are cleared: with a state's number it
  // names the state's node set.
  uint64_t full_resets() const { return resets_; }

 private:
  // Clears the cache when it is full, keeping `st` (as state 2); returns
  // `st` or its copy.
  State* make_room(State* st);

  std::unique_ptr<AutomatonBuilder> builder_;
  std::unique_ptr<NodeSetAutomaton> compact_;
  bool compact_made_ = false;
  SyntaxNode* root_;
  bool fold_;
  State dead_end_;
  std::vector<SyntaxNode*> nodes_;  // scratch of materialize
  ExpressionSet* set_;
  std::vector<uint8_t> expanded_;
  size_t cache_limit_ = size_t{16} << 20;
  uint64_t resets_ = 0;
  size_t most_states_ = 1;
};

// True when the construction of the graph under `root` is certain to
// outgrow `budget` (as `build_automaton` with that budget would find): the
// states its bytes alone reach already cost more. Cheap where it is sure;
// false where it cannot tell.
bool construction_certainly_exceeds(SyntaxNode* root, bool fold, size_t budget);

// Test hook: with false, overlapping nodes are no longer split into
// disjoint pieces (the automaton then loses matches; the tests show it).
void set_alphabet_partition(bool enabled);

// The construction's memory budget in bytes (states, transitions and the
// working sets, estimated from their sizes). Exceeding it makes the
// construction give up (kCompileNoMemory). 0 restores the default: the
// run's memory budget (a quarter of physical memory, at most 4 GiB).
void set_construction_budget(size_t bytes);
size_t construction_budget();

}  // namespace vornik
