// Building keyword sets and the three keyword searches (engine types 2, 3
// and 4).
#pragma once

#include <cstdint>
#include <string>

#include "common/search_types.h"
#include "keyword/keyword_set.h"

namespace vornik {

class PatternTextSource;
struct CompileError;
struct RecordBuffer;

// Decodes a keyword pattern in place (escapes; parentheses mark tags, filling
// the pattern's has-tags flag and tag table). Returns the decoded length (up
// to the first decoded NUL). A "(" that never closes makes it return 0 with
// kCompileUnbalancedKeyword in `error`, the sequence and expression numbers
// and the text as it was written; nothing is reported here.
size_t parse_keyword_pattern(uint8_t* text, uint8_t* has_tags, TagTable* tag_table,
                             uint32_t sequence_number, uint32_t expression_number,
                             CompileError* error);

// Builds the keyword set of `pattern_count` patterns; nullptr when no engine
// object results: `error` then holds kCompileOk when the source delivered
// no pattern, else the first unbalanced pattern (no later pattern is taken
// from the source).
KeywordSet* build_keyword_set(PatternTextSource& source, uint32_t pattern_count,
                              CompileError* error);

MatchRecord* search_keywords(RecordBuffer* rb, SearchRequest* request, MatchRecord* match);
MatchRecord* search_short_keyword(RecordBuffer* rb, SearchRequest* request, MatchRecord* match);
MatchRecord* search_long_keyword(RecordBuffer* rb, SearchRequest* request, MatchRecord* match);

// The skip table of a keyword longer than 3 bytes.
void build_skip_table(SingleKeyword* keyword);

// Sets every node's depth (the length of the keyword ending there) from the
// edges, for a machine whose nodes were made elsewhere (a compiled file).
void assign_keyword_depths(KeywordMachine* machine);

}  // namespace vornik
