// The finder of tagged-string operators (see tag_operators.h).
#include "patterns/tag_operators.h"

#include "patterns/unescaped.h"

namespace vornik {

namespace {

constexpr uint64_t kCap = 0xFFFFFFFFu;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

size_t digit_run(const std::string& t, size_t p) {
  size_t q = p;
  while (q < t.size() && is_digit(t[q])) ++q;
  return q - p;
}

// Clamping after every digit keeps v * 10 + 9 far inside 64 bits, so a digit run of any length
// saturates instead of wrapping.
uint32_t decimal(const std::string& t, size_t p) {
  uint64_t v = 0;
  for (size_t q = p; q < t.size() && is_digit(t[q]); ++q) {
    v = v * 10 + static_cast<uint64_t>(t[q] - '0');
    if (v > kCap) v = kCap;
  }
  return static_cast<uint32_t>(v);
}

size_t zero_run(const std::string& t, size_t p) {
  size_t q = p;
  while (q < t.size() && t[q] == '0') ++q;
  return q - p;
}

}  // namespace

bool find_tag_operator(const std::string& text, size_t from, size_t* start, size_t* length,
                       uint32_t* level, uint32_t* count, bool* whole_match) {
  size_t n = text.size();
  for (size_t p = from; p + 2 < n; ++p) {
    // A refused position advances by one character, so "$$$1" is found at its second "$".
    if (text[p] != '$' || text[p + 1] != '$' || !is_digit(text[p + 2]) || !unescaped_at(text, p)) continue;
    size_t q = p + 2;
    // Level: zeros, then at most one significant digit.
    size_t end = q + zero_run(text, q);
    if (end < n && text[end] >= '1' && text[end] <= '9') ++end;
    uint32_t l = decimal(text, q);
    uint32_t c = 0;
    // In "$$12.3" the operator ends before the "2", so no "." is seen there and the count stays 0
    // until it is defaulted below.
    if (end + 1 < n && text[end] == '.' && is_digit(text[end + 1])) {
      // Count: zeros, then one or two digits.
      size_t r = end + 1;
      size_t run = digit_run(text, r);
      size_t zeros = zero_run(text, r);
      // A run of zeros is taken whole. Otherwise "01234" has run 5 and zeros 1, so three digits
      // are taken, while the count still reads 1234.
      size_t taken = zeros == run ? run : (run < zeros + 2 ? run : zeros + 2);
      end = r + taken;
      c = decimal(text, r);
    }
    // "$$3" becomes level 3, count 1, and "$$0.2" becomes level 1, count 2.
    if (l != 0 && c == 0) c = 1;
    if (c != 0 && l == 0) l = 1;
    *start = p;
    *length = end - p;
    *level = l;
    *count = c;
    *whole_match = l == 0 && c == 0;
    return true;
  }
  return false;
}

}  // namespace vornik
