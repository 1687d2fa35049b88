// Test hooks of the automaton scanner: the byte tables, the plain-transition
// runs, the start-byte skips and the required-text record skips can be
// switched off, so that tests can hold the accelerated scan against the
// plain walk over every state's transitions, which must give the same
// matches, tags and positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vornik {

struct ExpressionSet;

void set_scan_tables(bool enabled);

// How many records (or rests of records) the scanner has passed so, since
// the process began.
uint64_t records_passed_for_text();
// The first copy of a nonempty text in [from, from + n), searched as the
// scanner searches the required text.
const uint8_t* find_required_text(const uint8_t* from, size_t n, const std::string& text);

// Whether the scanner has a start filter for the set (see start_filter.h)
// that pays compared with skipping to the bytes that begin an attempt.
bool start_filter_usable(ExpressionSet* set, bool ignore_case);

}  // namespace vornik
