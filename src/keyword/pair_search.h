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

namespace vornik {

// How common a byte is in text, higher for more common: the usual letter
// frequencies, then capitals, digits and punctuation; control bytes and
// bytes above 127 count as rarest. Only the speed of a search depends on it.
uint8_t byte_commonness(uint8_t c);

// For the tests: lets the finder use the widest vector loop the processor
// offers (the default) or only the narrower one, so both are exercised.
void allow_wide_pair_search(bool allowed);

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
  friend struct PairScan;
  using Scan = const uint8_t* (*)(const PairFinder&, const uint8_t*, const uint8_t*);

  bool equal_at(const uint8_t* p) const;
  const uint8_t* find_scalar(const uint8_t* from, const uint8_t* end) const;

  std::string text_;
  bool fold_ = false;
  // The tested bytes: at offset[i] a byte b passes when (b | mask[i]) ==
  // value[i]; mask is 0x20 for a letter under folded case, else 0.
  int tested_ = 0;
  size_t offset_[3] = {};
  uint8_t value_[3] = {};
  uint8_t mask_[3] = {};
  bool exact_ = false;  // the tested bytes are the whole string
  Scan scan_ = nullptr;  // the search chosen when the finder was set up
};

}  // namespace vornik
