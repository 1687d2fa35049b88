// The stored help pages and their expander.
//
// A stored page is a sequence of byte-pair blocks ended by a 0 count byte.
// Each block holds its pair table as count-byte runs (a count above 127 skips
// count - 127 codes that stay literal, then one entry follows; otherwise
// count + 1 entries follow), each entry a left byte and, when the left byte
// differs from the entry's own code, a right byte; then a big-endian 16-bit
// packed length and the packed bytes. The page table itself is generated at
// build time from the plain page texts (see tools/bpe_pack.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vornik {

class Stream;

// Pending pair codes the expander may hold while expanding one packed byte.
constexpr int kPendingLimit = 100;
// Lines written per chunk of a page.
constexpr int kChunkLines = 21;

struct HelpPage {
  int topic;              // topic letter; '?' is the usage page
  const uint8_t* stored;  // packed page, ending in a 0 count byte
  size_t size;            // bytes of `stored`, the 0 included
};

// Generated at build time: one entry per topic.
extern const HelpPage kHelpPages[];
extern const size_t kHelpPageCount;

// The stored page of a topic: 0 and '?' give the usage page; nullptr for a
// letter that is no topic.
const HelpPage* find_help_page(int topic);

// Expands a stored page, handing every text byte to `sink`; `end` bounds the
// reading (nullptr for the built-in pages, which are whole). Returns false
// for a malformed page (truncated, pairs that refer to each other in a
// circle, a run past code 255, or more than kPendingLimit pending codes);
// the bytes before the fault have been delivered. `max_pending`, when given,
// receives the largest number of pending codes held.
using ExpandSink = void (*)(void* context, uint8_t byte);
bool expand_stored(const uint8_t* stored, const uint8_t* end, ExpandSink sink, void* context, int* max_pending);

// Expands a stored page into `out` through the 4,096-byte work buffer, one
// write per 21 lines. Text left in the buffer at the end is written followed
// by a line feed; a page that ends right after a written chunk gets nothing
// more. A malformed page (a pair nesting beyond the pending limit) stops
// where it breaks.
void expand_page(const uint8_t* stored, Stream* out);

// Expands a stored page of `size` bytes into `text` without chunking, for
// checking stored data; results as expand_stored.
bool unpack_page(const uint8_t* stored, size_t size, std::string* text, int* max_pending);

}  // namespace vornik
