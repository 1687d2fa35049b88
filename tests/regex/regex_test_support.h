// Test helpers for the expression compiler: compiling a list of expressions
// and describing the resulting automaton in a compact, readable form.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/compile_error.h"
#include "common/pattern_source.h"
#include "regex/compile.h"
#include "regex/expression_set.h"

namespace vornik::test {

struct SetDeleter {
  void operator()(ExpressionSet* s) const { release_expression_set(s); }
};
using SetPtr = std::unique_ptr<ExpressionSet, SetDeleter>;

// Expressions get the expression numbers 1, 2, ... unless given. The
// compiler's error goes to `error` when one is given.
inline SetPtr compile_list(const std::vector<std::string>& texts, std::vector<uint32_t> numbers = {},
                           CompileError* error = nullptr) {
  std::vector<std::pair<std::string, uint32_t>> items;
  for (size_t i = 0; i < texts.size(); ++i)
    items.emplace_back(texts[i], i < numbers.size() ? numbers[i] : static_cast<uint32_t>(i + 1));
  ListPatternSource source(items);
  CompileError ignored;
  return SetPtr(compile_expressions(source, 1, static_cast<uint32_t>(texts.size()),
                                    error ? error : &ignored));
}

inline std::string byte_text(uint8_t b) {
  if (b >= 0x21 && b < 0x7F) return std::string(1, static_cast<char>(b));
  static const char* hex = "0123456789abcdef";
  return std::string("\\x") + hex[b >> 4] + hex[b & 15];
}

inline std::string symbol(const Transition& t) {
  auto members = [&] {
    std::string s;
    if (t.class_text)
      for (unsigned char c : *t.class_text) s += byte_text(c);
    return s;
  };
  switch (t.kind) {
    case kNodeLiteral: return byte_text(t.literal);
    case kNodeAny: return ".";
    case kNodeClass: return "[" + members() + "]";
    case kNodeNegatedClass: return "[^" + members() + "]";
    case kNodeMatchedClass: return "[#" + members() + "]";
    case kNodeStartAnchor: return "{^}";
    case kNodeEndAnchor: return "{$}";
    default: return "?" + std::to_string(t.kind);
  }
}

// One line per state: "N" (plus "=seq/expr" when accepting, "@" with the
// look-ahead flag), ":" and its transitions "symbol>target" in order.
inline std::string shape(const ExpressionSet& set) {
  std::string out;
  for (const State& s : set.states) {
    out += std::to_string(s.number);
    if (s.sequence_number)
      out += "=" + std::to_string(s.sequence_number) + "/" + std::to_string(s.expression_number);
    if (s.look_ahead) out += "@";
    out += ":";
    for (const Transition& t : s.transitions) out += " " + symbol(t) + ">" + std::to_string(t.target->number);
    out += "\n";
  }
  return out;
}

// A tag list as "e<index>:<level>.<count>,...".
inline std::string tag_list_text(const TagList& list) {
  uint32_t index = 0;
  size_t n = list[0];
  for (size_t i = 0; i < n; ++i) index = (index << 8) | list[1 + i];
  std::string out = "e" + std::to_string(index) + ":";
  for (size_t i = 1 + n; i < list.size() && list[i]; ++i) {
    if (i > 1 + n) out += ",";
    out += std::to_string(list[i] / 32) + "." + std::to_string(list[i] % 32);
  }
  return out;
}

inline std::string tag_lists_text(const std::vector<const TagList*>& lists) {
  std::string out;
  for (const TagList* l : lists) {
    if (!out.empty()) out += " ";
    out += tag_list_text(*l);
  }
  return out;
}

inline std::string table_codes(const TagTable& t) {
  std::string out;
  for (const TagEntry& e : t.entries) {
    if (!out.empty()) out += " ";
    out += std::to_string(e.code / 32) + "." + std::to_string(e.code % 32);
  }
  return out;
}

}  // namespace vornik::test
