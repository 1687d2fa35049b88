// Counting the line feeds of a stretch of the record buffer, which is how
// the records a search passes over are numbered without delimiting each.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vornik {

// The number of line feeds in buf[from, to); *last receives the position
// of the last of them (untouched when there is none).
size_t count_line_feeds(const uint8_t* buf, size_t from, size_t to, size_t* last);

}  // namespace vornik
