// Releasing an expression set (see expression_set.h). The set owns its
// states, transitions, shared class texts, tag lists, folded texts and tag
// tables through its containers, so releasing it is deleting it.
#include "regex/expression_set.h"

namespace vornik {

void release_expression_set(ExpressionSet* set) { delete set; }

}  // namespace vornik
