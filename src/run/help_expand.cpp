// The byte-pair expander of stored pages (see help_pages.h). Kept apart from
// the display so that the build-time packer can check its own output with the
// very expander the program uses.
#include <algorithm>
#include <array>

#include "run/help_pages.h"

namespace vornik {

namespace {

// Reads the stored bytes; a bounded reader reports running past the end
// instead of reading it.
class StoredReader {
 public:
  StoredReader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}
  bool next(uint8_t* byte) {
    if (end_ && p_ >= end_) return false;
    *byte = *p_++;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;  // nullptr: the built-in pages, trusted to be whole
};

// A table whose pairs refer to each other in a circle would never expand to
// text bytes; such a block is refused before any byte of it is expanded. In a
// table without circles no code nests deeper than 255 levels.
bool pairs_are_acyclic(const std::array<uint8_t, 256>& left, const std::array<uint8_t, 256>& right) {
  std::array<int, 256> depth{};
  for (bool changed = true; changed;) {
    changed = false;
    for (int c = 0; c < 256; ++c) {
      if (left[c] == c) continue;
      int d = 1 + std::max(depth[left[c]], depth[right[c]]);
      if (d > depth[c]) {
        if (d > 256) return false;
        depth[c] = d;
        changed = true;
      }
    }
  }
  return true;
}

bool expand_blocks(StoredReader reader, ExpandSink sink, void* context, int* max_pending) {
  std::array<uint8_t, 256> left;
  std::array<uint8_t, 256> right{};
  std::array<uint8_t, kPendingLimit> pending;
  int deepest = 0;
  bool ok = false;
  uint8_t count;
  while (reader.next(&count)) {
    if (count == 0) {
      ok = true;
      break;
    }
    for (int c = 0; c < 256; ++c) left[c] = static_cast<uint8_t>(c);
    int c = 0;
    bool table_ok = true;
    for (;;) {
      if (count > 127) {
        c += count - 127;
        count = 0;
      }
      if (c == 256) break;
      if (c > 256) {
        table_ok = false;
        break;
      }
      for (int i = 0; i <= count; ++i, ++c) {
        if (c == 256 || !reader.next(&left[c]) || (left[c] != c && !reader.next(&right[c]))) {
          table_ok = false;
          break;
        }
      }
      if (!table_ok || c == 256) break;
      if (!reader.next(&count)) {
        table_ok = false;
        break;
      }
    }
    uint8_t high, low;
    if (!table_ok || !pairs_are_acyclic(left, right) || !reader.next(&high) || !reader.next(&low)) break;
    size_t length = static_cast<size_t>(high) << 8 | low;
    bool block_ok = true;
    for (size_t k = 0; k < length && block_ok; ++k) {
      uint8_t code;
      if (!reader.next(&code)) {
        block_ok = false;
        break;
      }
      int depth = 0;
      for (;;) {
        if (left[code] == code) {
          sink(context, code);
          if (depth == 0) break;
          code = pending[--depth];
        } else {
          if (depth == kPendingLimit) {
            block_ok = false;
            break;
          }
          pending[depth++] = right[code];
          if (depth > deepest) deepest = depth;
          code = left[code];
        }
      }
    }
    if (!block_ok) break;
  }
  if (max_pending) *max_pending = deepest;
  return ok;
}

}  // namespace

bool expand_stored(const uint8_t* stored, const uint8_t* end, ExpandSink sink, void* context, int* max_pending) {
  return expand_blocks(StoredReader(stored, end), sink, context, max_pending);
}

bool unpack_page(const uint8_t* stored, size_t size, std::string* text, int* max_pending) {
  return expand_stored(
      stored, stored + size, [](void* context, uint8_t byte) { static_cast<std::string*>(context)->push_back(static_cast<char>(byte)); },
      text, max_pending);
}

}  // namespace vornik
