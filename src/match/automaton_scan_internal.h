// Test hooks of the automaton scanner: the byte tables, the plain-transition
// runs, the start-byte skips and the required-text record skips can be
// switched off, so that tests can hold the accelerated scan against the
// plain walk over every state's transitions, which must give the same
// matches, tags and positions.
#pragma once

#include <cstdint>

namespace vornik {

void set_scan_tables(bool enabled);

// How many records (or rests of records) the scanner has passed so, since
// the process began.
uint64_t records_passed_for_text();

}  // namespace vornik
