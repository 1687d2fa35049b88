// The byte loops that the searches spend their time in, written once for
// this machine: each takes a plain byte range and gives a position or a
// count, and uses the widest vector loop the processor offers. Every byte
// read lies inside the range given. The engines decide what to look for;
// these only look.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vornik {

// The number of line feeds in buf[from, to); *last receives the position
// of the last of them (untouched when there is none).
size_t count_line_feeds(const uint8_t* buf, size_t from, size_t to, size_t* last);

// The last byte of value `b` in [p, p + n), nullptr when there is none.
inline const uint8_t* find_last_byte(const uint8_t* p, size_t n, uint8_t b) {
#if defined(__GLIBC__)
  return static_cast<const uint8_t*>(memrchr(p, b, n));
#else
  while (n > 0)
    if (p[--n] == b) return p + n;
  return nullptr;
#endif
}

// For the tests: lets the loops use the widest vectors the processor offers
// (the default) or only the narrower ones, so that both are exercised. A
// pair scan keeps the loop chosen when it was set up.
void allow_wide_vectors(bool allowed);

}  // namespace vornik
