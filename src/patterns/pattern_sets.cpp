// Building the search pattern set and the record terminator set: expansion,
// the kind decision, the replacement tables, and the hand-over of the texts
// to the regular-expression or keyword compiler (see pattern_input.h).
#include "common/compile_error.h"
#include "common/exit_status.h"
#include "common/run_host.h"
#include "common/settings.h"
#include "common/search_types.h"
#include "keyword/keyword_engine.h"
#include "match/dispatch.h"
#include "patterns/pattern_input.h"
#include "platform/stream.h"
#include "regex/compile.h"

namespace vornik {

namespace {

// Compiles the expanded list; a compiler error ends the run with its report,
// a compiler that builds nothing with the usage page and `failure_status`.
PatternSet* compile_set(std::vector<PatternRecord>& list, uint32_t count, uint8_t kind,
                        int failure_status) {
  PatternListSource source(list);
  PatternSet* set = new PatternSet();
  set->kind = kind;
  CompileError error;
  // A compiled file holds the whole automaton; a search builds what it reaches.
  set_whole_construction(pattern_run().settings().write_compiled != 0);
  if (kind == kKindRegex) set->expression_set = compile_expressions(source, 1, count, &error);
  else set->keyword_set = build_keyword_set(source, count, &error);
  if (error.status != kCompileOk) report_compile_error(error);
  list.clear();
  if (!set->expression_set && !set->keyword_set) {
    delete set;
    RunHost& host = pattern_run();
    host.show_page_and_end(0, host.settings().ansi_display != 0, failure_status);
    host.end_run(failure_status);
  }
  choose_engine_type(set);
  return set;
}

}  // namespace

void report_compile_error(const CompileError& error) {
  RunHost& host = pattern_run();
  const char* what = "";
  switch (error.status) {
    case kCompileOk: return;
    case kCompileNoMemory: host.message(kMsgNoMemory, nullptr, false, 0, false, kExitNoMemory); break;
    case kCompileUnbalancedRegex: what = "Unbalanced Parenthesis in Regular Expression."; break;
    case kCompileMalformedRegex: what = "Malformed Regular Expression."; break;
    case kCompileUnbalancedKeyword: what = "Unbalanced Parenthesis in Expression Pattern."; break;
  }
  Stream::std_err()->printf("\n%s\nSequence Number: %6u, Expression Number: %6u.\n", what,
                            error.sequence_number, error.expression_number);
  host.message(kMsgUseQ, nullptr, false, 0, false, kExitUnbalancedPattern);
  host.end_run(kExitUnbalancedPattern);
}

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
