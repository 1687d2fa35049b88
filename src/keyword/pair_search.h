// Finding a byte string in a span of bytes by testing two (or, for strings
// of up to three bytes, every one) of its bytes at many positions at once.
//
// A PairFinder is set up once for a string and then finds the first copy of
// it lying wholly inside a span: the result is exact (every candidate the
// byte test lets through is compared in full), with the ASCII letters of
// both in either case when the finder folds case. The bytes tested are the
// string's rarest in text, at different positions, so that candidates are
// few. The finder keeps its own copy of the string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/byte_kernels.h"

namespace vornik {

class PairFinder {
 public:
  PairFinder() = default;
  PairFinder(const uint8_t* text, size_t length, bool fold_case) { reset(text, length, fold_case); }
  void reset(const uint8_t* text, size_t length, bool fold_case);

  // The first copy inside [from, from + n), nullptr when there is none. An
  // empty string is never found.
  const uint8_t* find(const uint8_t* from, size_t n) const;

  size_t length() const { return text_.size(); }

 private:
  bool equal_at(const uint8_t* p) const;

  std::string text_;
  bool fold_ = false;
  // The tested bytes; the mask is 0x20 for a letter under folded case.
  BytePairTest test_;
  bool exact_ = false;  // the tested bytes are the whole string
  BytePairScan scan_ = nullptr;  // the scan chosen when the finder was set up
};

}  // namespace vornik
