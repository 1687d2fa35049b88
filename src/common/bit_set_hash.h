// The hash of a bit set held as 64-bit words, shared by the caches that key
// automaton states by their node or state sets. Every word is mixed in, so
// sets that differ only in high words still spread over a table indexed by
// the low bits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vornik {

inline uint64_t hash_bit_set(const uint64_t* words, size_t count) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < count; ++i) {
    h ^= words[i];
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  return h;
}

}  // namespace vornik
