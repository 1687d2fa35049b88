// Fuzz target: the regular-expression compiler, then a search of the
// compiled automaton over the rest of the data. The first line holds the
// expressions (separated by byte 0x1F), the rest is the scan data; the
// expression line's first byte also picks the search flags.
#include "fuzz_support.h"
#include "common/compile_error.h"
#include "common/pattern_source.h"
#include "regex/compile.h"

using namespace vornik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init_process();
  fuzz::reset_run_state();
  const int mark = fuzz::descriptor_mark();
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string line = input.substr(0, nl);
  std::string rest = nl == std::string::npos ? std::string() : input.substr(nl + 1);
  std::vector<std::pair<std::string, uint32_t>> items;
  for (size_t from = 0;;) {
    size_t sep = line.find('\x1f', from);
    // An item that begins with 0x1E gets the expression number 0, which a
    // pattern file can give ('#n 0') and which never accepts.
    std::string item = line.substr(from, sep - from);
    uint32_t number = static_cast<uint32_t>(items.size() + 1);
    if (!item.empty() && item[0] == '\x1e') {
      item.erase(0, 1);
      number = 0;
    }
    items.emplace_back(std::move(item), number);
    if (sep == std::string::npos || items.size() == 16) break;
    from = sep + 1;
  }
  const uint32_t count = static_cast<uint32_t>(items.size());
  const uint8_t flags = line.empty() ? 0 : static_cast<uint8_t>(line[0]);
  PatternSet* set = nullptr;
  try {
    ListPatternSource source(std::move(items));
    CompileError error;
    ExpressionSet* expressions = compile_expressions(source, 1, count, &error);
    // A set comes back exactly when there is no error.
    if ((expressions != nullptr) == (error.status != kCompileOk)) std::abort();
    if (expressions) {
      set = new PatternSet;
      set->kind = kKindRegex;
      set->expression_set = expressions;
      choose_engine_type(set);
      fuzz::scan_everywhere(set, rest, flags);
    }
  } catch (const fuzz::RunEnded&) {
  }
  release_pattern_set(set);
  fuzz::close_descriptors_from(mark);
  return 0;
}
