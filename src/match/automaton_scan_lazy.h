// The walk of an open attempt over a set built on demand: instead of the
// full states, whose transitions are built and rebuilt as the cache of
// them is cleared, the attempt runs on the set's compact automaton
// (regex/node_set_automaton.h), a table load per byte while its states
// stay kept and a few word operations per byte when they do not.
//
// It takes the steps that only move on, as the table walk of a fixed
// automaton does (in a longest search, noting each accepting state it
// passes), and leaves the scan where the full walk must go on: at a step
// with effects (tags, look-ahead, an acceptance it does not note, a state
// with anchors at the record end, the end of the record and terminator),
// standing in the full state of that point. Where no node of its state
// takes the byte it leaves the scan at that byte in a state without
// transitions, so that the attempt fails there as in the state it stood in.
#pragma once

namespace vornik {

struct ExpressionSet;
struct MatchRecord;
struct RecordBuffer;
struct SearchRequest;
struct State;

// For a set with `on_demand`, an attempt open in `cur`: true when the scan
// moved (or stands at a byte that ends the attempt); `cur` is then the
// state to go on from.
bool on_demand_steps(RecordBuffer* rb, SearchRequest* request, MatchRecord* match, ExpressionSet* set,
                     State*& cur);

// In the start state with no attempt open, inside the record's body: runs
// attempts on the compact automaton from one position after another as
// long as they fail (each retried one byte after its start), and hands
// the first that does not over open, pinned as its first transition pins
// it (or, where that first transition has effects, unopened at its
// position). True when the scan moved.
bool on_demand_attempts(RecordBuffer* rb, SearchRequest* request, MatchRecord* match, ExpressionSet* set,
                        State*& cur);

}  // namespace vornik
