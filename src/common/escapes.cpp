// Character escapes (see escapes.h). Letters are recognised in either case
// through the ASCII mapping, so the result never depends on a locale.
#include "common/escapes.h"

#include "common/ascii_case.h"

namespace vornik {

namespace {

int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  uint8_t x = ascii_lower(c);
  if (x >= 'a' && x <= 'f') return x - 'a' + 10;
  return -1;
}

}  // namespace

uint8_t decode_escape(const uint8_t*& cursor) {
  if (*cursor != '\\') return *cursor;
  const uint8_t e = cursor[1];
  if (e == 0) {
    // The text ends with the backslash. The cursor stays on the backslash so
    // that a caller stepping past the last byte consumed lands on the NUL
    // and never beyond it.
    return 0;
  }
  ++cursor;
  const uint8_t x = ascii_lower(e);
  if (x >= '0' && x <= '7') {
    unsigned value = 0;
    for (int n = 0; n < 3 && *cursor >= '0' && *cursor <= '7'; ++n, ++cursor)
      value = value * 8 + (*cursor - '0');
    --cursor;
    return static_cast<uint8_t>(value);
  }
  if (x == 'x' && hex_value(cursor[1]) >= 0) {
    ++cursor;
    unsigned value = 0;
    for (int n = 0; n < 3 && hex_value(*cursor) >= 0; ++n, ++cursor)
      value = value * 16 + static_cast<unsigned>(hex_value(*cursor));
    --cursor;
    return static_cast<uint8_t>(value);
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
