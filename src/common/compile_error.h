// What a compiler hands back when a pattern set cannot be built: the
// compilers (regular expressions, keywords) report nothing themselves and
// never end the run; the pattern-set builder turns the error into the
// report and the exit status (report_compile_error).
#pragma once

#include <cstdint>
#include <string>

namespace vornik {

enum CompileStatus : int {
  kCompileOk = 0,
  kCompileUnbalancedRegex,    // a group of a regular expression never closes
  kCompileMalformedRegex,     // a closure with nothing to repeat, an empty group or alternative
  kCompileUnbalancedKeyword,  // a "(" of a keyword pattern never closes
  kCompileNoMemory,           // the automaton outgrew the construction's memory budget
};

struct CompileError {
  CompileStatus status = kCompileOk;
  // The offending pattern: its 1-based position in the set, its expression
  // number and its text as the compiler received it (marker byte left
  // out). Empty and 0 for a failure of the whole set (kCompileNoMemory).
  uint32_t sequence_number = 0;
  uint32_t expression_number = 0;
  std::string text;
};

}  // namespace vornik
