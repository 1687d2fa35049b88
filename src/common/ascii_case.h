// ASCII case: the 26 letters and their plain mapping (the C locale's), never
// the process locale's, so that a search gives the same result everywhere.
// Ignore-case searches call these once per byte of input, so each is one
// subtraction and one unsigned compare, which the compiler turns into a
// conditional move rather than a branch.
#pragma once

#include <cstdint>

namespace vornik {

// Take any byte value, as a uint8_t, an unsigned or a char (a negative char
// is no letter).
constexpr bool is_ascii_upper(unsigned c) { return c - 'A' < 26u; }
constexpr bool is_ascii_lower(unsigned c) { return c - 'a' < 26u; }
constexpr bool is_ascii_letter(unsigned c) { return (c | 0x20u) - 'a' < 26u; }

constexpr uint8_t ascii_lower(uint8_t c) { return is_ascii_upper(c) ? static_cast<uint8_t>(c + ('a' - 'A')) : c; }
constexpr uint8_t ascii_upper(uint8_t c) { return is_ascii_lower(c) ? static_cast<uint8_t>(c - ('a' - 'A')) : c; }
constexpr char ascii_lower(char c) { return static_cast<char>(ascii_lower(static_cast<uint8_t>(c))); }
constexpr char ascii_upper(char c) { return static_cast<char>(ascii_upper(static_cast<uint8_t>(c))); }

}  // namespace vornik
