// The tagged-string operators of replacement strings: "$$" followed by a
// level and an optional "." and count, the "$$" not escaped (it begins the
// text, or an even run of backslashes stands before it and that run follows
// some other character).
//
// Forms, the longest one that fits being taken:
//   - zeros, optionally "." and zeros ("$$0", "$$00", "$$0.0"): the whole
//     match;
//   - zeros and one digit 1 to 9 (or zeros alone when a count follows),
//     optionally "." and a count of zeros and one or two digits: a tagged
//     string.
// The level and the count are the decimal values of the digits after "$$"
// and after ".", read as numbers that may run on past the operator ('$$12'
// is level 12 although only "$$1" is the operator); a missing count is 0.
// Then a nonzero level with count 0 gets count 1, and a nonzero count with
// level 0 gets level 1. Values are saturated at 0xFFFFFFFF; the caller
// treats a level above 7 or a count above 31 as naming no tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vornik {

// Finds the leftmost operator starting at or after `from`. On success sets
// the start (of "$$") and length of the operator, its level and count, and
// whether it stands for the whole match (level and count both 0).
bool find_tag_operator(const std::string& text, size_t from, size_t* start, size_t* length,
                       uint32_t* level, uint32_t* count, bool* whole_match);

}  // namespace vornik
