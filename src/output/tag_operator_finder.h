// Finds the tagged-string operators of a replacement text.
//
// An operator is "$$" that no backslash escapes (the run of backslashes right
// before it, possibly empty, has even length) followed by a decimal level and
// optionally "." and a decimal count. Level and count take every digit of
// their runs, so "$$12" names level 12 and leaves no stray digit behind. All
// zeros (with or without an all-zero count) names the whole match; otherwise
// a zero level with a count becomes level 1 and a level without a count (or
// with count 0) becomes count 1. "$$" not followed by a digit, and a "." not
// followed by a digit, are plain text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vornik {

struct TagOperator {
  size_t start = 0;   // offset of the first "$"
  size_t length = 0;  // bytes of the operator text
  bool whole_match = false;
  uint32_t level = 0;  // normalised; saturated far above the tracked range
  uint32_t count = 0;
};

// Searches text[from, size) for the leftmost operator. Backslashes before
// `from` still count for the escape test, so a search may resume right after
// a previous operator.
bool find_replacement_tag_operator(const uint8_t* text, size_t size, size_t from,
                                   TagOperator* op);

}  // namespace vornik
