// Test hooks of the automaton scanner: the byte tables, the plain-transition
// runs, the start-byte skips and the required-text record skips can be
// switched off, so that tests can hold the accelerated scan against the
// plain walk over every state's transitions, which must give the same
// matches, tags and positions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vornik {

void set_scan_tables(bool enabled);

// How many records (or rests of records) the scanner has passed so, since
// the process began.
uint64_t records_passed_for_text();

// How many records a start-anchored set has passed by their first byte,
// since the process began.
uint64_t anchored_records_passed();

// How many bytes the scanner's attempts have walked since the process
// began (every attempt from its start to where it ended, plus each byte
// read by a marking pass): the work of a search, told apart from its time.
uint64_t attempt_bytes_walked();
// How many times the rest of a record was marked so.
uint64_t start_mark_passes();

// When the rest of a record is marked (automaton_scan_marks.h): once failed
// attempts in it have walked more than `slack` bytes plus `factor` times the
// distance the scan has come in it. (0, 0) marks at the first failure, so
// that small subjects are scanned through the marks; ~0 restores the
// defaults.
void set_start_marks_threshold(size_t slack, size_t factor);

}  // namespace vornik
