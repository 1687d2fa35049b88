// Building the search pattern set and the record terminator set: expansion,
// the kind decision, the replacement tables, and the hand-over of the texts
// to the regular-expression or keyword compiler (see pattern_input.h).
#include "keyword/keyword_engine.h"
#include "match/dispatch.h"
#include "match/search_types.h"
#include "patterns/pattern_input.h"
#include "regex/compile.h"
#include "run/help.h"
#include "run/messages.h"
#include "run/settings.h"

namespace vornik {

namespace {

// Compiles the expanded list; a compiler that builds nothing ends the run
// with the usage page and `failure_status`.
PatternSet* compile_set(std::vector<PatternRecord>& list, uint32_t count, uint8_t kind,
                        int failure_status) {
  PatternListSource source(list);
  PatternSet* set = new PatternSet();
  set->kind = kind;
  if (kind == kKindRegex) set->expression_set = compile_expressions(source, 1, count);
  else set->keyword_set = build_keyword_set(source, count);
  list.clear();
  if (!set->expression_set && !set->keyword_set) {
    delete set;
    show_page_and_end(0, run_settings.ansi_display != 0, failure_status);
    end_run(failure_status);
  }
  choose_engine_type(set);
  return set;
}

}  // namespace

PatternSet* build_search_set(bool force_regex, bool force_keyword) {
  PatternInput& pi = pattern_input;
  bool operator_found = expand_pattern_list(pi.pattern_list);
  build_replacement_tables();
  expand_replacement_mask();
  uint8_t kind = decide_kind(operator_found, force_regex, force_keyword);
  return compile_set(pi.pattern_list, pi.pattern_count, kind, kExitNoSearchSet);
}

PatternSet* build_terminator_set() {
  PatternInput& pi = pattern_input;
  bool operator_found = expand_pattern_list(pi.terminator_list);
  uint8_t kind = decide_kind(operator_found, false, false);
  return compile_set(pi.terminator_list, pi.terminator_count, kind, kExitNoTerminatorSet);
}

}  // namespace vornik
