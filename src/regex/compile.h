// Compiles all regular expressions of one pattern set into one syntax graph
// and from it the deterministic automaton (an expression set).
//
// Texts come from the source one by one (marker byte skipped). Returns
// nullptr when no expression yields an automaton. An unclosed group ends the
// run with its report on standard error, message 12 and status 1000.
#pragma once

#include <cstdint>

#include "regex/expression_set.h"

namespace vornik {

class PatternTextSource;

ExpressionSet* compile_expressions(PatternTextSource& source, int release, uint32_t expression_count);

// The automaton that a search with case ignored runs: built from the set's
// expressions with every letter read as its lower case (so 'ab|Ac' finds
// "AC"), the first time it is asked for, and kept with the set. nullptr for
// a set read from a compiled file, which holds no expression texts: such a
// set is searched with each byte lower-cased on its own automaton.
ExpressionSet* folded_expression_set(ExpressionSet* set);

}  // namespace vornik
