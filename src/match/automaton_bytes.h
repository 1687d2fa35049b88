// Byte helpers shared by the parts of the automaton scanner: the test of a
// class text, and the lower-cased copy of a transition's class text, made
// once per transition and kept with the expression set.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace vornik {

struct ExpressionSet;
struct Transition;

namespace scan {

inline bool contains(const std::string* text, uint8_t b) {
  return text && !text->empty() && std::memchr(text->data(), b, text->size()) != nullptr;
}

// The class text of `t` in lower case, made the first time it is asked for.
const std::string* folded_class_text(const ExpressionSet* s, const Transition& t);

}  // namespace scan
}  // namespace vornik
