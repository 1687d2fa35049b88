// The run's side of the walk's name sets: an extended name part compiled
// into an automaton and tested against each name of a directory.
#pragma once

#include <memory>
#include <string>

#include "input/scan_files.h"

namespace vornik {

// The name set of an extended name part: its alternatives expanded like
// search patterns (repeats, then named expressions) and compiled on a
// pattern list of their own, so the search patterns' state is never
// touched. A set that cannot be compiled is reported and ends the run, as
// a search pattern's would; a set that yields no automaton selects no name.
std::unique_ptr<NameSet> build_name_set(const std::string& name_part);

}  // namespace vornik
