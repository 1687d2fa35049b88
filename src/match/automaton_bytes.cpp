// The folded class texts of the scanner (see automaton_bytes.h).
#include "match/automaton_bytes.h"

#include <memory>

#include "common/ascii_case.h"
#include "regex/expression_set.h"

namespace vornik::scan {

// The set's list owns the string; the transition keeps only a plain pointer, which later calls
// return at once.
const std::string* folded_class_text(const ExpressionSet* s, const Transition& t) {
  if (!t.folded_class_text) {
    // Without a class text an empty string is stored, so the result is never null.
    auto text = std::make_unique<std::string>(t.class_text ? *t.class_text : std::string());
    for (char& c : *text) c = static_cast<char>(ascii_lower(static_cast<uint8_t>(c)));
    // Taken before the move below, which leaves `text` null but the string at the same address.
    t.folded_class_text = text.get();
    s->folded_texts.push_back(std::move(text));
  }
  return t.folded_class_text;
}

}  // namespace vornik::scan
