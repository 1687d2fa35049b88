// The deterministic automaton of a regular-expression pattern set.
//
// States are numbered 1, 2, ... in creation order (breadth first); state 1 is
// the start state. A state's transitions are tried in order and the first
// whose symbol accepts the byte is taken. State numbers, transition order,
// kinds and tag lists are observable through the compiled expression file, so
// they are exactly those the construction defines. The set owns every state,
// transition, class text and tag list; class texts and tag lists are shared
// by the transitions that were built from the same graph node.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/search_types.h"

namespace vornik {

// Node and transition kinds (shared with the compiled expression file).
enum : uint32_t {
  kNodeEmpty = 0,
  kNodeLiteral = 76,       // "L"
  kNodeAny = 46,           // "."
  kNodeClass = 91,         // "["
  kNodeNegatedClass = 37,  // "%"
  kNodeMatchedClass = 35,  // "#"
  kNodeStartAnchor = 94,   // "^"
  kNodeEndAnchor = 36,     // "$"
  kNodeEpsilon = 511,
};
enum : uint32_t { kEdgeNone = 0, kEdgeLoopBack = 510, kEdgeEpsilon = 511 };

// A tag list: byte n, n bytes of the expression index (big-endian, no
// leading zero bytes), the tag codes, then a 0 byte.
using TagList = std::vector<uint8_t>;

struct State;
class LazyAutomaton;

struct Transition {
  uint32_t kind = 0;
  uint8_t literal = 0;
  const std::string* class_text = nullptr;           // class kinds only
  mutable const std::string* folded_class_text = nullptr;  // made on first ignore-case use
  std::vector<const TagList*> start_tags;
  std::vector<const TagList*> follow_end_tags;
  std::vector<const TagList*> end_tags;
  State* target = nullptr;
};

struct State {
  uint32_t number = 0;
  uint32_t sequence_number = 0;    // 0 when not accepting
  uint32_t expression_number = 0;  // 0 when not accepting
  uint32_t look_ahead = 0;
  std::vector<Transition> transitions;
};

struct ExpressionSet {
  int32_t expression_count = 0;
  uint32_t tags_used = 0;
  uint8_t anchored = 0;
  std::deque<State> states;  // in creation order; states[0] is the start state
  std::vector<TagTable> tag_tables;  // one per expression when tags are used
  bool has_tag_tables = false;

  // Storage shared by the transitions.
  std::vector<std::unique_ptr<std::string>> class_texts;
  std::vector<std::unique_ptr<TagList>> tag_lists;
  mutable std::vector<std::unique_ptr<std::string>> folded_texts;

  // The expression texts (after their marker byte) and numbers the set was
  // compiled from, for the case-folded automaton; none for a set read from
  // a compiled file.
  std::vector<std::pair<std::string, uint32_t>> source_texts;
  bool has_source_texts = false;
  std::unique_ptr<ExpressionSet> folded;  // see folded_expression_set
  bool folded_made = false;

  // The scanner's lazily built per-state byte tables; derived data only,
  // never stored in a compiled file.
  mutable std::shared_ptr<void> scan_cache;

  // A set too large to be built whole for a search is built as the scan
  // reaches its states: `states` is then a cache of them (see
  // LazyAutomaton), and the owner keeps the syntax graph they are made from.
  LazyAutomaton* on_demand = nullptr;
  std::shared_ptr<void> on_demand_owner;

  State* start_state() { return states.empty() ? nullptr : &states.front(); }
};

// For a set built on demand: `st` with its transitions built, which is `st`
// or, when the cache was cleared to make room, its new copy; any other
// state pointer of the set is then void, but the start state's.
State* enter_on_demand(ExpressionSet* set, State* st);

void release_expression_set(ExpressionSet* set);

}  // namespace vornik
