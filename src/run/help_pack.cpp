// Byte-pair packing of page texts (see help_pack.h).
//
// Each block is packed by repeatedly giving the most frequent adjacent pair
// of codes a code that the block does not use, until no code is free or no
// pair pays for its table entry. Code 0 never becomes a pair: a block's first
// count byte then always starts with a skip run (128 or more), so it can never
// be mistaken for the 0 that ends the page.
#include "run/help_pack.h"

#include <algorithm>
#include <array>

namespace vornik {

namespace {

struct PairTable {
  std::array<uint8_t, 256> left;
  std::array<uint8_t, 256> right{};
  std::array<int, 256> depth{};
  PairTable() {
    for (int c = 0; c < 256; ++c) left[c] = static_cast<uint8_t>(c);
  }
  bool is_pair(int c) const { return left[c] != c; }
};

// The highest code that neither occurs in the block nor stands for a pair;
// 0 when none is left (code 0 itself is never handed out).
int free_code(const PairTable& table, const std::array<bool, 256>& occurs) {
  for (int c = 255; c > 0; --c)
    if (!occurs[c] && !table.is_pair(c)) return c;
  return 0;
}

// `counts` holds a zero for every pair on entry and on return.
void pack_block(std::vector<uint8_t> data, const PackOptions& options, std::vector<uint16_t>& counts,
                std::vector<uint8_t>* out) {
  PairTable table;
  std::array<bool, 256> occurs{};
  for (uint8_t b : data) occurs[b] = true;
  // Counts are kept for the pairs of the current data only and cleared by a
  // second walk, so a round costs the block's length, not the 64 Ki pairs.
  for (;;) {
    int code = free_code(table, occurs);
    if (code == 0 || data.size() < 2) break;
    int best_count = 0;
    unsigned best_pair = 0;
    for (size_t i = 0; i + 1 < data.size(); ++i) {
      uint8_t a = data[i], b = data[i + 1];
      if (1 + std::max(table.depth[a], table.depth[b]) > options.max_depth) continue;
      unsigned key = static_cast<unsigned>(a) << 8 | b;
      if (++counts[key] > best_count) {
        best_count = counts[key];
        best_pair = key;
      }
    }
    for (size_t i = 0; i + 1 < data.size(); ++i) counts[static_cast<unsigned>(data[i]) << 8 | data[i + 1]] = 0;
    if (best_count < options.min_count) break;
    uint8_t a = static_cast<uint8_t>(best_pair >> 8), b = static_cast<uint8_t>(best_pair & 0xFF);
    size_t w = 0;
    for (size_t r = 0; r < data.size(); ++r) {
      if (r + 1 < data.size() && data[r] == a && data[r + 1] == b) {
        data[w++] = static_cast<uint8_t>(code);
        ++r;
      } else {
        data[w++] = data[r];
      }
    }
    data.resize(w);
    table.left[code] = a;
    table.right[code] = b;
    table.depth[code] = 1 + std::max(table.depth[a], table.depth[b]);
    occurs[code] = true;
  }

  // The pair table as count-byte runs.
  int c = 0;
  while (c < 256) {
    int entries;
    if (!table.is_pair(c)) {
      int run = 0;
      while (run < 127 && c + run < 256 && !table.is_pair(c + run)) ++run;
      out->push_back(static_cast<uint8_t>(127 + run));
      c += run;
      if (c == 256) break;
      entries = 1;  // a skip run is always followed by one entry
    } else {
      // A lone literal between two pairs costs one byte inside the run, less
      // than ending the run and starting a new one.
      entries = 1;
      while (entries < 128 && c + entries < 256) {
        if (table.is_pair(c + entries)) {
          ++entries;
        } else if (entries + 1 < 128 && c + entries + 1 < 256 && table.is_pair(c + entries + 1)) {
          ++entries;
        } else {
          break;
        }
      }
      out->push_back(static_cast<uint8_t>(entries - 1));
    }
    for (int i = 0; i < entries; ++i, ++c) {
      out->push_back(table.left[c]);
      if (table.is_pair(c)) out->push_back(table.right[c]);
    }
  }
  out->push_back(static_cast<uint8_t>(data.size() >> 8));
  out->push_back(static_cast<uint8_t>(data.size() & 0xFF));
  out->insert(out->end(), data.begin(), data.end());
}

}  // namespace

std::vector<uint8_t> pack_page(const std::string& text, const PackOptions& options) {
  PackOptions limits = options;
  // The packed length field has 16 bits; a block never grows while packing.
  limits.block_bytes = std::clamp<size_t>(limits.block_bytes, 1, 65535);
  limits.block_distinct = std::clamp(limits.block_distinct, 1, 256);
  limits.max_depth = std::max(limits.max_depth, 0);
  limits.min_count = std::max(limits.min_count, 2);

  std::vector<uint8_t> out;
  std::vector<uint16_t> counts(65536, 0);
  std::vector<uint8_t> block;
  std::array<bool, 256> seen{};
  int distinct = 0;
  for (unsigned char ch : text) {
    if (block.size() == limits.block_bytes || (!seen[ch] && distinct == limits.block_distinct)) {
      pack_block(std::move(block), limits, counts, &out);
      block.clear();
      seen.fill(false);
      distinct = 0;
    }
    if (!seen[ch]) {
      seen[ch] = true;
      ++distinct;
    }
    block.push_back(ch);
  }
  if (!block.empty()) pack_block(std::move(block), limits, counts, &out);
  out.push_back(0);
  return out;
}

}  // namespace vornik
