// The text source the compilers pull pattern texts from.
//
// `next_pattern_text` fills the caller's buffer with one marker byte (1)
// followed by the expanded pattern text, NUL-terminated and cut to fit the
// buffer, and returns the buffer with the pattern's expression number; it
// returns nullptr when the texts are used up. Each text is handed over once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vornik {

class PatternTextSource {
 public:
  virtual ~PatternTextSource() = default;
  virtual const uint8_t* next_pattern_text(uint8_t* buf, size_t size, uint32_t* expression_number) = 0;
};

// A source over a list of (expanded text, expression number) pairs; the
// marker byte is added here. Used by name sets, the built-in recognisers and
// tests.
class ListPatternSource : public PatternTextSource {
 public:
  explicit ListPatternSource(std::vector<std::pair<std::string, uint32_t>> items)
      : items_(std::move(items)) {}
  const uint8_t* next_pattern_text(uint8_t* buf, size_t size, uint32_t* expression_number) override;

 private:
  std::vector<std::pair<std::string, uint32_t>> items_;
  size_t next_ = 0;
};

}  // namespace vornik
