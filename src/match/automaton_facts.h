// The static facts of an automaton: what every match of an expression set
// must hold, read off its states and transitions alone, with no buffer and
// no scan. They are pure functions of the set and the case mode (with case
// ignored a letter stands for both its cases); the scanner asks for them
// once per set and case mode and builds its prefilters on them, so each
// fact may only ever be weaker than the truth, never stronger: a text that
// is "required" lies in every match, a bound on the bytes before it holds
// for every attempt that succeeds, and a start set holds every byte that
// such an attempt can take at its offset.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "match/start_filter.h"

namespace vornik {

struct ExpressionSet;

// The longest byte string that every match of the set contains, into
// `out` (empty when none is found: the set is too large to analyse, or some
// transition can take the line feed, so that an attempt may run on into
// the next record). With case ignored its letters are in lower case.
// `lead` receives the most bytes an attempt can take before the string
// (-1: no bound), and `lead_bytes` (256 flags) the bytes it can take
// there; with no string, -1 and every byte.
void find_required(const ExpressionSet* s, bool fold, std::string* out, int64_t* lead, bool* lead_bytes);

// The same, with the bytes before the text as a string in byte order.
std::string required_literal(const ExpressionSet* set, bool ignore_case, int64_t* lead = nullptr,
                             std::string* lead_bytes = nullptr);

// The byte strings that every match contains (see find_required), the best
// `most` of them: the longest first, between those of one length the one
// with the rarer rarest byte; a text that lies inside a better one is left
// out. Each comes with its bound on the bytes an attempt takes before it
// and the bytes it can take there. `at_record_end`: a match is first
// recorded by an end anchor just after a copy of the text, so that copy
// ends where its record does (when it may be a later copy than the first
// the attempt takes, there is no bound on what comes before it).
struct RequiredText {
  std::string text;
  int64_t lead = -1;
  std::array<bool, 256> lead_bytes{};
  bool at_record_end = false;
};
void find_required_texts(const ExpressionSet* s, bool fold, size_t most, std::vector<RequiredText>* out);

// A set of byte strings of which every match contains at least one, into
// `out` (empty when none is found: some match needs none, some transition
// can take the line feed, or the set has too many states or strings): the
// texts of states that every path to an accepting state passes one of,
// each entered by a chain of literal bytes as in find_required. The chains
// are taken at least `min_length` long where the automaton allows, and
// there are at most `max_strings` of them. With case ignored the letters
// are in lower case. `lead` and `lead_bytes` bound, as in find_required,
// what an attempt takes before the first string its match holds.
void find_required_set(const ExpressionSet* s, bool fold, size_t min_length, size_t max_strings,
                       std::vector<std::string>* out, int64_t* lead, bool* lead_bytes);

// A set of byte strings of which every match contains at least one, read
// off the ends of the matches: the last bytes (at most `max_length`) that
// the literal transitions into the accepting states take, walked back from
// each. Empty when some match may end otherwise (a string shorter than
// `min_length`), some transition can take the line feed, or there are more
// than `max_strings`. With case ignored the letters are in lower case.
// Nothing bounds the bytes an attempt takes before the string it holds.
void find_required_suffixes(const ExpressionSet* s, bool fold, size_t min_length, size_t max_length,
                            size_t max_strings, std::vector<std::string>* out);

// The byte sets of the first offsets of every attempt that succeeds, at
// most eight: `sets[d]` holds every byte such an attempt can take d bytes
// after its start. The sets stop at the first offset where the set can
// already have matched, and wherever following them costs too much.
void find_start_sets(const ExpressionSet* s, bool fold, std::vector<ByteSet>* sets);

// For a set whose start state takes the start anchor (the anchored flag
// set, or beside it transitions that take bytes anywhere): `after_anchor`
// holds every byte that can stand first in a record where a match begins
// with the anchor — those that the state after the anchor takes, and the
// line feed too where that state takes the end anchor (an empty record of
// line-feed records); `elsewhere` every byte at which a match can begin
// without it. False when nothing narrower than every byte is known: the set
// is built on demand, its start state takes no start anchor or takes an
// end anchor, or the state after the anchor accepts, looks ahead or takes
// an anchor at the start again.
struct StartAnchorBytes {
  std::array<bool, 256> after_anchor{};
  std::array<bool, 256> elsewhere{};
};
bool find_start_anchor_bytes(const ExpressionSet* s, bool fold, StartAnchorBytes* out);

}  // namespace vornik
