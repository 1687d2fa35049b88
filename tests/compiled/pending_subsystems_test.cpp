// Weak stand-ins for symbols that other subsystems define, so that the
// compiled-file tests link before those subsystems are on main. A real
// definition in the library overrides each of them. The searches are never
// called by these tests; the releases free what the reader builds.
#include "keyword/keyword_engine.h"
#include "keyword/keyword_set.h"
#include "match/automaton_scan.h"
#include "patterns/pattern_input.h"
#include "regex/expression_set.h"
#include "run/help.h"

namespace vornik {

__attribute__((weak)) PatternInput pattern_input;

__attribute__((weak)) KeywordMachine::~KeywordMachine() {
  for (KeywordNode* n : nodes) delete n;
}

__attribute__((weak)) void release_keyword_set(KeywordSet* set) {
  if (!set) return;
  delete set->single;
  delete set->machine;
  delete set;
}

__attribute__((weak)) void release_expression_set(ExpressionSet* set) { delete set; }

__attribute__((weak)) MatchRecord* scan_automaton(RecordBuffer*, SearchRequest*, MatchRecord*) {
  return nullptr;
}
__attribute__((weak)) MatchRecord* search_keywords(RecordBuffer*, SearchRequest*, MatchRecord*) {
  return nullptr;
}
__attribute__((weak)) MatchRecord* search_short_keyword(RecordBuffer*, SearchRequest*,
                                                        MatchRecord*) {
  return nullptr;
}
__attribute__((weak)) MatchRecord* search_long_keyword(RecordBuffer*, SearchRequest*,
                                                       MatchRecord*) {
  return nullptr;
}

__attribute__((weak)) void show_page_and_end(int, bool, int) {}

}  // namespace vornik
