// Fuzz target: keyword pattern parsing (escapes, tag parentheses) and the
// keyword machine. The lines before the first empty line are the patterns
// (one gives a single-keyword search, more the machine); the rest is the
// scan data. The first pattern's first byte also picks the search flags.
#include "fuzz_support.h"
#include "common/compile_error.h"
#include "common/pattern_source.h"
#include "keyword/keyword_engine.h"

using namespace vornik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init_process();
  fuzz::reset_run_state();
  const int mark = fuzz::descriptor_mark();
  std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::pair<std::string, uint32_t>> items;
  size_t from = 0;
  std::string rest;
  while (from <= input.size()) {
    size_t nl = input.find('\n', from);
    std::string line = input.substr(from, nl - from);
    if (line.empty() || nl == std::string::npos) {
      if (!line.empty()) items.emplace_back(line, static_cast<uint32_t>(items.size() + 1));
      if (nl != std::string::npos) rest = input.substr(nl + 1);
      break;
    }
    // Expression numbers repeat now and then, as #n lets them.
    items.emplace_back(line, static_cast<uint32_t>(items.size() % 5 + 1));
    from = nl + 1;
  }
  if (items.empty()) return 0;
  const uint8_t flags = static_cast<uint8_t>(items[0].first[0]);
  const uint32_t count = static_cast<uint32_t>(items.size());
  PatternSet* set = nullptr;
  try {
    ListPatternSource source(std::move(items));
    CompileError error;
    KeywordSet* keywords = build_keyword_set(source, count, &error);
    // A set comes back exactly when there is no error.
    if ((keywords != nullptr) == (error.status != kCompileOk)) std::abort();
    if (keywords) {
      set = new PatternSet;
      set->kind = kKindKeyword;
      set->keyword_set = keywords;
      choose_engine_type(set);
      fuzz::scan_everywhere(set, rest, flags);
    }
  } catch (const fuzz::RunEnded&) {
  }
  release_pattern_set(set);
  fuzz::close_descriptors_from(mark);
  return 0;
}
