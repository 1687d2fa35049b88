// The run's record terminator sets: the two built-in ones, and the finder
// that a record buffer is handed for whichever set is in force.
#pragma once

#include "common/search_types.h"
#include "input/record_buffer.h"

namespace vornik {

// The built-in terminator sets: one keyword each (the line feed; the
// carriage-return/line-feed pair), expression number 1, no tags, searched
// by the short-keyword engine. They live for the run.
PatternSet* line_feed_terminators();
PatternSet* crlf_terminators();

// How a record buffer finds the terminators of `set`: the built-in sets
// (and none, which means the line feed) by the record buffer itself, any
// other set through the engine dispatcher, as one string from the record
// start.
TerminatorFinder terminator_finder(PatternSet* set);

}  // namespace vornik
