// The size of a work text: pattern-file and list-file lines, the expansion
// of patterns, replacement strings and masks, the hand-over of pattern texts
// to the compilers and the help display each use one. A text placed in one
// must fit with its terminating zero byte.
#pragma once

#include <cstddef>

namespace vornik {

constexpr size_t kWorkTextSize = 4096;

// The buffer a compiler hands to a pattern text source: a pattern text of a
// whole work text (4,095 bytes) arrives whole, with its marker byte and the
// closing zero.
constexpr size_t kPatternTextSize = kWorkTextSize + 1;

}  // namespace vornik
