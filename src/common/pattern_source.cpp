// A pattern text source over a fixed list (see pattern_source.h).
#include "common/pattern_source.h"

#include <cstring>

namespace vornik {

const uint8_t* ListPatternSource::next_pattern_text(uint8_t* buf, size_t size,
                                                    uint32_t* expression_number) {
  if (next_ >= items_.size() || size < 2) return nullptr;
  const auto& [text, number] = items_[next_++];
  size_t n = text.size();
  if (n > size - 2) n = size - 2;
  buf[0] = 1;
  std::memcpy(buf + 1, text.data(), n);
  buf[1 + n] = 0;
  *expression_number = number;
  return buf;
}

}  // namespace vornik
