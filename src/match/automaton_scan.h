// Engine type 1: runs the automaton of an expression set over a record
// buffer; leftmost match, longest unless the request asks for the shortest,
// with anchors, matched classes, look-ahead, ignore case and tags.
#pragma once

#include "common/search_types.h"

namespace vornik {

struct RecordBuffer;

MatchRecord* scan_automaton(RecordBuffer* rb, SearchRequest* request, MatchRecord* match);

}  // namespace vornik
