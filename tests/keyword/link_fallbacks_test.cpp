// Weak link fallbacks for services of other subsystems that the keyword
// tests reach only through the dispatcher and the message table, but never
// call (they build no regular expressions and show no help page). The real
// definitions win whenever they are linked in; these exist only so that the
// keyword tests link while those subsystems are still being written, and
// they fail loudly should a test ever reach one.
#include <cstdio>
#include <cstdlib>

#include "match/automaton_scan.h"
#include "regex/expression_set.h"
#include "run/help.h"

namespace vornik {

namespace {
[[noreturn]] void unreachable(const char* what) {
  std::fprintf(stderr, "keyword tests reached %s, which they never use\n", what);
  std::abort();
}
}  // namespace

__attribute__((weak)) MatchRecord* scan_automaton(RecordBuffer*, SearchRequest*, MatchRecord*) {
  unreachable("scan_automaton");
}
__attribute__((weak)) void release_expression_set(ExpressionSet*) {
  unreachable("release_expression_set");
}
__attribute__((weak)) void show_page_and_end(int, bool, int) { unreachable("show_page_and_end"); }

}  // namespace vornik
