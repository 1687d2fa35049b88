// Character escapes: a backslash followed by one to three octal digits, by
// "x" and one to three hexadecimal digits, or by one of a b f n r s t v
// (either case); any other escaped character stands for itself.
#pragma once

#include <cstdint>

namespace vornik {

// Decodes the escape (or plain byte) at the cursor and leaves the cursor on
// the last byte consumed. A backslash that ends the text yields 0.
uint8_t decode_escape(const uint8_t*& cursor);

}  // namespace vornik
