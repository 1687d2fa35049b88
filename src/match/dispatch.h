// The one entry of every search, and the small services built on it.
//
// `find_next_match` dispatches by the pattern set's engine type; any other
// type finds nothing. `match_string` runs a set over one NUL-terminated
// string in string scan mode (the file-name wildcards, the built-in
// recognisers). `get_tag` returns where a tagged string of a match lies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/search_types.h"

namespace vornik {

struct RecordBuffer;

MatchRecord* find_next_match(RecordBuffer* rb, SearchRequest* request, MatchRecord* match);

// kind 2 -> 1; kind 1: two or more keywords -> 2, one keyword longer than
// 3 bytes -> 4, else 3.
void choose_engine_type(PatternSet* set);

// Runs `set` over the NUL-terminated `string`, which lies at or after
// `record_start` in the same memory; a start anchor matches only when the
// two are equal. Returns the shared match record (overwritten by each call;
// offsets are from record_start) or nullptr.
MatchRecord* match_string(PatternSet* set, uint32_t longest, int32_t expression_filter,
                          uint32_t tags_wanted, const uint8_t* string,
                          const uint8_t* record_start, uint32_t ignore_case);

// Level or count 0: the whole match. Otherwise the tag L.c when tracked,
// captured and of nonzero length. Offsets count from the start of the record
// in which the match begins.
bool get_tag(const MatchRecord* match, uint32_t level, uint32_t count, int64_t* offset,
             size_t* length);

// True when what `set` finds in a record buffer is exactly one empty match
// at the start of every empty record (a start anchor, an end anchor, and
// nothing else in its automaton): its matches are then the empty records,
// which the record buffer counts faster than a scan finds them.
bool matches_empty_records_only(const PatternSet* set);

// True when `set` is a keyword set none of whose keywords holds one of the
// `count` bytes of `bytes` or is longer than `longest`: none of its matches
// can then hold a terminator made of them, and its search may meet a long
// record in pieces of more than `longest` bytes (the machine of several
// keywords follows an occurrence begun in the piece before the current one,
// no further back).
bool searchable_in_pieces(const PatternSet* set, const uint8_t* bytes, size_t count, size_t longest);

// Frees a pattern set with everything its engine owns.
void release_pattern_set(PatternSet* set);

}  // namespace vornik
