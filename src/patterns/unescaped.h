// The escape rule that the pattern-text recognisers share: a character is
// not escaped when it begins the text, or when an even run of backslashes
// (zero included) stands before it and that run follows some other
// character. An even run that begins the text therefore still escapes.
#pragma once

#include <cstddef>
#include <string>

namespace vornik {

// Number of backslashes standing right before position p.
inline size_t backslashes_before(const std::string& t, size_t p) {
  size_t k = 0;
  while (k < p && t[p - 1 - k] == '\\') ++k;
  return k;
}

inline bool unescaped_at(const std::string& t, size_t p) {
  if (p == 0) return true;
  size_t k = backslashes_before(t, p);
  return k % 2 == 0 && k < p;
}

}  // namespace vornik
