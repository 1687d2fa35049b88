// Compiles all regular expressions of one pattern set into one syntax graph
// and from it the deterministic automaton (an expression set).
//
// Texts come from the source one by one (marker byte skipped). Returns
// nullptr when no expression yields an automaton; `error` then holds
// kCompileOk when the source delivered no text, else why the set cannot be
// built: an unclosed group or a malformed expression (with its sequence
// number, expression number and text; no later text is taken from the
// source), or, where the whole automaton is required, an automaton beyond
// the construction's memory budget. Nothing is reported here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "regex/expression_set.h"

namespace vornik {

class PatternTextSource;
struct CompileError;

ExpressionSet* compile_expressions(PatternTextSource& source, int release,
                                   uint32_t expression_count, CompileError* error);

// The automaton that a search with case ignored runs: built from the set's
// expressions with every letter read as its lower case (so 'ab|Ac' finds
// "AC"), the first time it is asked for, and kept with the set. nullptr for
// a set read from a compiled file, which holds no expression texts: such a
// set is searched with each byte lower-cased on its own automaton.
//
// It is built during a search, which has no way to return a failure: an
// automaton beyond the construction's budget goes to `folded_failure_hook`
// (where the program installs its report of compile errors); without a
// hook the set is searched as one read from a compiled file.
ExpressionSet* folded_expression_set(ExpressionSet* set);

// For the tests: builds the automaton of the texts once
// whole and once on demand (states expanded depth first), and tells whether
// the two have the same states (by node set) and transitions; what differs
// first goes to `difference`.
bool on_demand_construction_agrees(PatternTextSource& source, uint32_t expression_count, bool fold,
                                   std::string* difference);
extern void (*folded_failure_hook)(const CompileError& error);

// A search needs no whole automaton: a set whose whole construction
// outgrows the search budget is built as the scan reaches its states, in a
// cache of bounded size. A compiled file holds the whole automaton: with
// `required`, sets compiled from now on are built whole, under the
// construction budget, or not at all (kCompileNoMemory).
void set_whole_construction(bool required);
// The search budget and the cache limit, in bytes of the construction's
// estimate; 0 restores a default.
void set_on_demand_limits(size_t search_budget, size_t cache_limit);
// Test hook: with false, a set goes on demand only once its whole
// construction has failed (the quick count of its states is skipped).
void set_construction_probe(bool enabled);

}  // namespace vornik
