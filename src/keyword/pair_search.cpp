// The byte-string finder (see pair_search.h). The platform's scan finds
// the candidates whose chosen bytes pass; they are compared in full unless
// the tested bytes are the whole string.
#include "keyword/pair_search.h"

#include <cstring>
#include <utility>

#include "common/ascii_case.h"

namespace vornik {

bool PairFinder::equal_at(const uint8_t* p) const {
  const uint8_t* k = reinterpret_cast<const uint8_t*>(text_.data());
  const size_t m = text_.size();
  if (!fold_) return std::memcmp(p, k, m) == 0;
  for (size_t i = 0; i < m; ++i)
    if (ascii_lower(p[i]) != ascii_lower(k[i])) return false;
  return true;
}

void PairFinder::reset(const uint8_t* text, size_t length, bool fold_case) {
  text_.assign(reinterpret_cast<const char*>(text), length);
  fold_ = fold_case;
  test_ = BytePairTest{};
  test_.length = length;
  exact_ = false;
  scan_ = choose_byte_pair_scan(test_);
  if (length == 0) return;
  auto folded = [&](size_t i) { return fold_case ? ascii_lower(text[i]) : text[i]; };
  auto rank = [&](size_t i) {
    const uint8_t l = folded(i);
    // Under folded case a letter stands for two bytes.
    return byte_commonness(l) + ((fold_case && is_ascii_lower(l)) ? byte_commonness(ascii_upper(l)) / 8 : 0);
  };
  if (length <= 3) {
    test_.tested = static_cast<int>(length);
    for (size_t i = 0; i < length; ++i) test_.offset[i] = i;
    exact_ = true;
  } else {
    size_t a = 0;
    for (size_t i = 1; i < length; ++i)
      if (rank(i) < rank(a)) a = i;
    // The second byte: the rarest other one, preferring another value (the
    // same byte twice tells less) and, between equals, the farther one
    // (neighbouring letters go together more often).
    size_t b = a == 0 ? 1 : 0;
    auto better = [&](size_t i) {
      const bool same_i = folded(i) == folded(a), same_b = folded(b) == folded(a);
      if (same_i != same_b) return !same_i;
      if (rank(i) != rank(b)) return rank(i) < rank(b);
      const size_t di = i > a ? i - a : a - i, db = b > a ? b - a : a - b;
      return di > db;
    };
    for (size_t i = 0; i < length; ++i)
      if (i != a && better(i)) b = i;
    test_.tested = 2;
    size_t picked[3] = {a, b, 0};
    // Two of the most common bytes still pass at a few positions in a
    // hundred: a third byte keeps the full comparisons rare.
    const int kCommon = 240;
    if (rank(a) >= kCommon && rank(b) >= kCommon) {
      size_t c = length;
      for (size_t i = 0; i < length; ++i)
        if (i != a && i != b && (c == length || rank(i) < rank(c))) c = i;
      picked[2] = c;
      test_.tested = 3;
    }
    for (int i = 1; i < test_.tested; ++i)
      for (int j = i; j > 0 && picked[j - 1] > picked[j]; --j) std::swap(picked[j - 1], picked[j]);
    for (int i = 0; i < test_.tested; ++i) test_.offset[i] = picked[i];
  }
  for (int i = 0; i < test_.tested; ++i) {
    test_.value[i] = folded(test_.offset[i]);
    test_.mask[i] = fold_case && is_ascii_lower(test_.value[i]) ? 0x20 : 0;
  }
  scan_ = choose_byte_pair_scan(test_);
}

const uint8_t* PairFinder::find(const uint8_t* from, size_t n) const {
  const size_t m = text_.size();
  if (m == 0 || n < m) return nullptr;
  const uint8_t* end = from + n;
  for (const uint8_t* p = from;;) {
    const uint8_t* c = scan_(test_, p, end);
    if (!c || exact_ || equal_at(c)) return c;
    p = c + 1;
  }
}

}  // namespace vornik
