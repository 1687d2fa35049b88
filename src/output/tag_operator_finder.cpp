// Tagged-string operator finder (see tag_operator_finder.h).
#include "output/tag_operator_finder.h"

namespace vornik {

namespace {

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// Reads a run of digits from `pos`; the value saturates so that absurdly
// long runs stay out of range instead of wrapping into it.
uint32_t read_number(const uint8_t* text, size_t size, size_t* pos) {
  constexpr uint32_t kSaturated = 1000000;
  uint32_t value = 0;
  while (*pos < size && is_digit(text[*pos])) {
    value = value * 10 + (text[*pos] - '0');
    if (value > kSaturated) value = kSaturated;
    ++*pos;
  }
  return value;
}

}  // namespace

bool find_replacement_tag_operator(const uint8_t* text, size_t size, size_t from,
                                   TagOperator* op) {
  for (size_t i = from; i + 2 < size; ++i) {
    if (text[i] != '$' || text[i + 1] != '$' || !is_digit(text[i + 2])) continue;
    size_t backslashes = 0;
    while (backslashes < i && text[i - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 != 0) continue;  // an escaped "$": the "$$" is text

    size_t pos = i + 2;
    uint32_t level = read_number(text, size, &pos);
    uint32_t count = 0;
    if (pos + 1 < size && text[pos] == '.' && is_digit(text[pos + 1])) {
      ++pos;
      count = read_number(text, size, &pos);
    }
    op->start = i;
    op->length = pos - i;
    op->whole_match = level == 0 && count == 0;
    if (op->whole_match) {
      op->level = op->count = 0;
    } else {
      op->level = level == 0 ? 1 : level;
      op->count = count == 0 ? 1 : count;
    }
    return true;
  }
  return false;
}

}  // namespace vornik
