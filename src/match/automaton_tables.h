// The lazy table cache of the automaton scanner: what the scanner derives
// from an expression set and keeps with it (`ExpressionSet::scan_cache`)
// for every later search of the run. Per case mode: a byte table per
// state, built the first time the scanner enters the state (and for small
// sets the same rows once more as one dense array, with the loops that a
// byte search can pass), and the prefilters (automaton_prefilter.h); for
// both modes the marks of failed attempts and what the scanner has learnt
// about the spacing of the required text. All of it is derived data: it
// changes how fast a search runs, never what it finds, and is never
// written to a compiled file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "match/automaton_prefilter.h"

namespace vornik {

struct ExpressionSet;
struct State;

namespace scan {

// Per-state tables, built the first time the scanner enters a state, one
// set per ignore-case mode, valid where neither anchor can match (neither at
// record start nor at record end) or where the state has no anchors.
// `first` gives, for each byte, the first transition whose symbol accepts it
// on the byte alone (literal, any, class, negated class); a matched class
// depends on the attempt's pairing, so a byte whose first candidate lies
// after the first matched class takes the full walk over the state. `plain`
// gives the target state index shifted by 3 with the kFlag* bits of that
// transition (or kNoPlain), so a run of transitions that only move on is a
// table walk.
enum : uint32_t { kFlagLookAhead = 1, kFlagAccepting = 2, kFlagTags = 4 };
constexpr uint32_t kNoPlain = 0xFFFFFFFFu;
// In the dense rows only: no transition of the state takes the byte, in
// the record's body (the accepting flag is set, so no mask lets it by).
constexpr uint32_t kDeadEntry = 0xFFFFFFFEu;
constexpr uint16_t kNoContext = 0xFFFF;

struct Row {
  uint32_t plain[256];
  uint16_t first[256];
  uint16_t first_context;
  bool anchors;  // the state has anchor transitions: rows hold only in a body
};


// A state in which an attempt stood at a position and from which it then
// failed: the run from there is fixed by the state and the bytes, so a
// later attempt reaching the same state at the same position fails too.
// A mark packs a running position key (unique over the whole run, so marks
// of earlier calls never match) above 24 bits of state index.
constexpr size_t kFailMarks = 1u << 12;
constexpr uint32_t kMarkStates = 1u << 24;
constexpr uint64_t kMarkKeyLimit = uint64_t{1} << 39;

constexpr int64_t kQuickStretch = 16;       // bytes of quick attempts between searches for the text
constexpr int64_t kMaxQuickStretch = int64_t{1} << 20;

// The backward automaton of the start marks (automaton_scan_marks.h) in
// one case mode: its states are sets of forward states, `words` 64-bit
// words each, made as the marking pass meets them.
struct ReverseCache {
  bool checked = false;  // the set was looked at
  bool usable = false;   // every forward state has its dense row
  size_t words = 0;
  std::vector<uint64_t> anchors;      // forward states with anchor transitions
  std::vector<uint64_t> end_anchors;  // forward states with an end-anchor transition
  bool filter_known = false;
  int32_t filter = 0;              // the expression filter the states below were made for
  std::vector<uint8_t> accepting;  // per forward state, under that filter
  std::vector<uint64_t> sets;      // by backward state * words
  std::vector<uint64_t> hashes;    // by backward state
  std::vector<int32_t> next;       // by backward state * 256 + byte; -1: not made yet
  std::vector<uint8_t> has_start;  // by backward state: holds the start state
  std::vector<uint32_t> slots;     // open addressing: backward state + 1, 0 empty
  uint64_t resets = 0;             // times the cache was found full and cleared
};

struct ScanCache {
  bool usable = false;
  std::vector<uint64_t> fail_marks;  // by position modulo kFailMarks
  uint64_t mark_base = 1;            // the key of the next call's first position
  std::vector<State*> state_of;           // by state number - 1
  std::vector<Row*> rows[2];              // by state number - 1, per mode
  std::vector<std::unique_ptr<Row>> owned;
  bool masks_dirty = true;  // tag masks may be set
  // For sets of at most kDenseStates states, every built row's `plain`
  // also in one array by state index * 256 + byte, kNoPlain where the row
  // is not built yet: one load per step instead of two.
  std::vector<uint32_t> dense[2];
  // With the dense rows: per state, its entry for the bytes that lead back
  // to it (kNoPlain: none worth a byte search) and the one or two bytes
  // that do not.
  std::vector<uint32_t> loop_entry[2];
  std::vector<std::array<uint8_t, 2>> loop_exits[2];
  Prefilter prefilter[2];  // per case mode
  int64_t quick_stretch = kQuickStretch;  // see pass_records_without
  ReverseCache reverse[2];                // per case mode
  std::vector<uint64_t> start_marks;      // the marks of the last marking pass
  // Per case mode, for a set whose start state takes the start anchor: the
  // bytes that can stand first in a record where a match begins with it and
  // those at which one begins without it (see find_start_anchor_bytes), and
  // for an anchored set the search for a line feed followed by one of the
  // first.
  struct AnchoredStart {
    bool known = false;   // looked at
    bool usable = false;  // the bytes are known, and few enough begin a match elsewhere
    bool elsewhere = false;  // some match begins without the anchor
    ByteSet first{}, other{};
    StartFilter filter;
  } anchored_start[2];
  // What the last marking pass was made for, so that the search that
  // resumes after a match in the same record (-a) reads the same marks: the
  // record buffer, its input, the record, the case mode, expression filter
  // and scan mode, the stable positions of the record's start, of its end
  // with the terminator and of the first mark, a sample of the record's
  // bytes, and where the reuse may begin (after the match the search found:
  // nothing from there on has been edited).
  struct KeptMarks {
    bool ok = false;
    const void* buffer = nullptr;
    const void* input = nullptr;
    uint32_t record = 0;
    int mode = 0;
    int32_t filter = 0;
    uint32_t scan_mode = 0;
    uint64_t rec_start = 0, to = 0, from = 0, valid_from = 0;
    uint64_t sample = 0;
  } kept;
};

// States beyond this many rows keep the full walk (bounds the memory).
constexpr size_t kMaxRows = 1u << 12;
constexpr size_t kDenseStates = 1u << 10;  // 1 MiB of dense rows per case mode

// The cache of the set, made at the first call.
ScanCache* cache_of(ExpressionSet* s);

// The byte table of `st` in case mode `mode` (0: with case, 1: case
// ignored), built and recorded in the cache; nullptr when the state keeps
// the full walk (too many rows built already, too many transitions).
Row* build_row(ScanCache* cache, ExpressionSet* s, int mode, State* st);

}  // namespace scan
}  // namespace vornik
