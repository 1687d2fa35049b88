// Byte-pair packing of help page texts into the stored page format of
// help_pages.h. Used by the build-time page generator and by the tests; the
// program itself only expands.
//
// Contract: unpack_page(pack_page(t)) == t for every text t (any bytes), and
// expanding the result never holds more than kPendingLimit pending codes,
// because no pair nests deeper than `max_depth` levels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vornik {

struct PackOptions {
  // Text bytes packed into one block at most.
  size_t block_bytes = 4096;
  // Distinct byte values one block may hold, so that codes stay free for pairs.
  int block_distinct = 200;
  // Deepest nesting of a pair (a pair of two text bytes has depth 1). The
  // expander holds at most this many pending codes.
  int max_depth = 50;
  // Occurrences a pair needs before it is worth a table entry.
  int min_count = 3;
};

std::vector<uint8_t> pack_page(const std::string& text, const PackOptions& options = PackOptions());

}  // namespace vornik
