// Test hook of the automaton scanner: the byte tables, the plain-transition
// runs and the start-byte skips can be switched off, so that tests can hold
// the accelerated scan against the plain walk over every state's
// transitions, which must give the same matches, tags and positions.
#pragma once

namespace vornik {

void set_scan_tables(bool enabled);

}  // namespace vornik
