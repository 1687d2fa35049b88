// The start marks of the automaton scanner: which positions of the current
// record can begin an attempt that records a match, found by one backward
// pass over the rest of the record.
//
// An attempt is a walk of the automaton from the start state; inside a
// record's body every step is decided by the state's byte table alone, so
// whether the walk from state q at position p ever reaches an accepting
// state is a fact of q and of the bytes from p on. The pass computes, from
// the record's end back to the scan position, the set of states for which
// it holds, position by position: a state belongs at p when its transition
// on the byte at p enters an accepting state or a state of the set at p + 1.
// A position is marked when the start state belongs there. The sets are the
// states of a backward automaton, made as the pass meets them and kept in a
// bounded cache (cleared when full, which costs one walk over the forward
// states per byte at worst: still linear).
//
// Where a step is not decided by the byte alone (a matched class, whose
// outcome depends on an earlier byte; an anchor inside the terminator; the
// walk running past the record in buffer operation) the state is taken to
// belong: the marks may hold positions whose attempts fail, never leave out
// one whose attempt succeeds. The record's first position is always marked
// (a start anchor may match there). So the scanner may pass every unmarked
// position as if its attempt had been tried and had failed, and the first
// mark of a record without such context is the start of the leftmost match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vornik {

struct ExpressionSet;

namespace scan {

struct ScanCache;

// What the walk meets when it passes the last position of the region.
enum class RegionEnd {
  kFails,          // nothing: every walk still open fails there
  kEndAnchor,      // only an end-anchor transition can still be taken
  kMayGoOn,        // the attempt runs on into the next record
};

struct MarkRegion {
  const uint8_t* buf = nullptr;
  size_t from = 0;       // the first position to mark
  size_t rec_start = 0;  // the record's first position (always marked)
  size_t body_end = 0;   // the record's end: from here on lies the terminator
  size_t to = 0;         // the end of the region (record end plus terminator)
  RegionEnd end = RegionEnd::kFails;
};

// Marks the positions of [from, to) (bit i of `bits` for position from + i)
// at which an attempt of `s` in case mode `mode`, with acceptance by
// `filter` ignored as the request says, may record a match. False when the
// set is beyond what the pass handles (too many states, or tables that
// cannot be built); `bits` is then left as it was.
bool mark_starts(ScanCache* cache, ExpressionSet* s, int mode, int32_t filter, const MarkRegion& region,
                 std::vector<uint64_t>* bits);

// The first marked position in [p, end) of marks made for region start
// `from`, or `end` when there is none.
size_t next_mark(const std::vector<uint64_t>& bits, size_t from, size_t p, size_t end);

}  // namespace scan
}  // namespace vornik
