// Character escapes (see escapes.h): the one decoder that the expression
// parser, the keyword parser, the expansion and the replacement share, so a
// backslash means the same everywhere.
#include "keyword/escapes.h"

namespace vornik {

namespace {
int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

uint8_t decode_escape(const uint8_t*& cursor) {
  if (*cursor != '\\') return *cursor;
  ++cursor;
  uint8_t e = *cursor;
  if (e == 0) {
    // The text ends with the backslash: the cursor stays on the NUL, which
    // ends the text for the caller too.
    return 0;
  }
  uint8_t x = (e >= 'A' && e <= 'Z') ? static_cast<uint8_t>(e - 'A' + 'a') : e;
  if (x >= '0' && x <= '7') {
    unsigned value = 0;
    for (int i = 0; i < 3 && *cursor >= '0' && *cursor <= '7'; ++i, ++cursor)
      value = value * 8 + (*cursor - '0');
    --cursor;
    return static_cast<uint8_t>(value & 0xFF);
  }
  if (x == 'x' && hex_value(cursor[1]) >= 0) {
    ++cursor;
    unsigned value = 0;
    for (int i = 0; i < 3 && hex_value(*cursor) >= 0; ++i, ++cursor)
      value = value * 16 + static_cast<unsigned>(hex_value(*cursor));
    --cursor;
    return static_cast<uint8_t>(value & 0xFF);
  }
  switch (x) {
    case 'a': return 7;
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 's': return 32;
    case 't': return 9;
    case 'v': return 11;
    default: return e;
  }
}

}  // namespace vornik
