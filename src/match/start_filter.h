// The start filter: which positions can begin an attempt that succeeds,
// judged by the bytes at its first few offsets.
//
// Every attempt that succeeds takes at least `depth` bytes, the one at
// offset d from the set `sets[d]` (the bytes that the transitions d steps
// from the start can take). A position whose bytes fall outside any of the
// sets begins only failing attempts, which leave nothing behind: the scan
// may pass it as if it had tried it. The filter tests two offsets with the
// rarest sets many positions at a time, then the candidates in full. A set
// is tested as up to three runs of bytes, each possibly with both cases of
// its letters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/byte_kernels.h"

namespace vornik {

class StartFilter {
 public:
  // Sets up the filter for the sets of the first sets.size() offsets;
  // `usable()` tells whether testing them pays compared with testing the
  // first byte alone.
  void build(const std::vector<ByteSet>& sets);
  bool usable() const { return usable_; }
  // The rough share of text positions the filter lets through.
  double through() const { return through_; }
  size_t depth() const { return sets_.size(); }

  // The first position q in [p, end) that may begin an attempt that
  // succeeds: its bytes pass every set, or they are not all buffered yet
  // (q + depth > data_end). `end` when there is none. Reads only below
  // data_end.
  size_t find(const uint8_t* buf, size_t p, size_t end, size_t data_end) const {
    return find_passing_start(lanes_, sets_.data(), sets_.size(), buf, p, end, data_end);
  }

  // Whether the bytes at q pass every set (q + depth <= data_end).
  bool passes(const uint8_t* q) const { return bytes_pass_sets(sets_.data(), sets_.size(), q); }

 private:
  std::vector<ByteSet> sets_;
  bool usable_ = false;
  double through_ = 1.0;
  StartLanes lanes_;
};

// A rough share of text positions holding the byte.
double byte_share(uint8_t b);

}  // namespace vornik
