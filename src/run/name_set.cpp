// Name sets compiled by the regular-expression engine (see name_set.h).
#include "run/name_set.h"

#include <utility>

#include "common/compile_error.h"
#include "common/pattern_source.h"
#include "common/search_types.h"
#include "common/work_text.h"
#include "match/dispatch.h"
#include "patterns/expansion.h"
#include "patterns/pattern_input.h"
#include "regex/compile.h"

namespace vornik {

namespace {

// Expands like a search pattern: repeats first, then named expressions, in a
// work text that never holds more than its 4,096 bytes with the zero byte.
std::string expand_like_pattern(std::string text) {
  if (text.size() > kWorkTextSize - 1) text.resize(kWorkTextSize - 1);
  expand_repeats(text);
  expand_names(text);
  if (text.size() > kWorkTextSize - 1) text.resize(kWorkTextSize - 1);
  return text;
}

class CompiledNameSet : public NameSet {
 public:
  explicit CompiledNameSet(PatternSet* set) : set_(set) {}
  ~CompiledNameSet() override { release_pattern_set(set_); }
  CompiledNameSet(const CompiledNameSet&) = delete;
  CompiledNameSet& operator=(const CompiledNameSet&) = delete;

  bool selects(const std::string& name) override {
    const uint8_t* text = reinterpret_cast<const uint8_t*>(name.c_str());
    MatchRecord* m = match_string(set_, 1, 0, 0, text, text, 1);
    // The expressions are anchored at both ends; the whole name must match.
    return m && m->match_index == 0 && m->match_length == name.size();
  }

 private:
  PatternSet* set_;
};

}  // namespace

std::unique_ptr<NameSet> build_name_set(const std::string& name_part) {
  NameExpressions expressions = name_part_expressions(name_part);
  for (auto& item : expressions.items) item.first = expand_like_pattern(std::move(item.first));
  ListPatternSource source(std::move(expressions.items));
  PatternSet* set = new PatternSet();
  set->kind = kKindRegex;
  CompileError error;
  set->expression_set = compile_expressions(source, 1, expressions.alternatives, &error);
  if (error.status != kCompileOk) report_compile_error(error);
  // Without an automaton the set keeps engine type 0, which the dispatcher
  // answers with no match: such a name set selects no name.
  if (set->expression_set) choose_engine_type(set);
  return std::make_unique<CompiledNameSet>(set);
}

}  // namespace vornik
